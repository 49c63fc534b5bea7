/*
 * Runs a muxer over packets whose data is already in the file, to get the boxes that describe
 * them. start keeps the muxer's opening boxes as header_. place moves the output position to where
 * a sample lies and passes on its packet, so the muxer notes that position while Output drops the
 * bytes. finish keeps what the trailer writes from the end position on, and head builds a new
 * start of the file from header_. The calls must come in that order, because keepFrom goes from 0
 * to kNothing to the end position.
 */
#include "platform/ffmpeg/movie_index.h"

#include <cstring>
#include <limits>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "platform/ffmpeg/avio_write_buffer.h"
#include "platform/ffmpeg/output_context.h"
#include "platform/ffmpeg/writer_error.h"

namespace kavlin::ffmpeg {

namespace {

constexpr int kBufferSize = 1 << 16;
// As keepFrom, this lies beyond any write's end, so Output keeps nothing.
constexpr int64_t kNothing = std::numeric_limits<int64_t>::max();

// Writes the lowest `size` bytes of the value, highest first: 258 in 4 bytes gives 00 00 01 02.
void appendBigEndian(std::string& bytes, uint64_t value, int size) {
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift & 0xff));
}

}  // namespace

// Where the muxer believes it writes: media bytes are dropped, and only what
// lands at or after `keepFrom` is kept, in file order from there.
struct MovieIndex::Output {
    int64_t cursor = 0;
    int64_t keepFrom = 0;
    std::string kept;

    static int write(void* opaque, AvioWriteBuffer bytes, int size) {
        auto* output = static_cast<Output*>(opaque);
        // Only the part from keepFrom on is copied. With keepFrom 1000 and the cursor at 990, a
        // write of 30 bytes skips its first 10 and puts the other 20 at the start of kept.
        int64_t from = std::max(output->cursor, output->keepFrom);
        int64_t to = output->cursor + size;
        if (to > from) {
            size_t at = static_cast<size_t>(from - output->keepFrom);
            // Grows only when needed, so that a muxer seeking back to fill in a box size
            // overwrites bytes without losing those behind them.
            if (output->kept.size() < at + (to - from)) output->kept.resize(at + (to - from));
            std::memcpy(output->kept.data() + at, bytes + (from - output->cursor), static_cast<size_t>(to - from));
        }
        output->cursor = to;
        return size;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* output = static_cast<Output*>(opaque);
        if (whence & AVSEEK_SIZE) return AVERROR(ENOSYS);
        if ((whence & ~AVSEEK_FORCE) == SEEK_CUR) offset += output->cursor;
        output->cursor = offset;
        return offset;
    }
};

std::unique_ptr<MovieIndex> MovieIndex::create(FileType type, const std::string& path, Error& error) {
    AVFormatContext* context = createOutputContext(type, path, error);
    if (!context) return nullptr;
    // From here the index owns the context, and its destructor frees it on the failure path below.
    std::unique_ptr<MovieIndex> index(new MovieIndex(context, std::make_unique<Output>()));
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer)
        index->io_ =
            avio_alloc_context(buffer, kBufferSize, 1, index->output_.get(), nullptr, Output::write, Output::seek);
    if (!index->io_) {
        av_free(buffer);
        error = ffmpegError("Cannot set up the movie's index", AVERROR(ENOMEM));
        return nullptr;
    }
    index->io_->seekable = AVIO_SEEKABLE_NORMAL;
    context->pb = index->io_;
    return index;
}

MovieIndex::MovieIndex(AVFormatContext* context, std::unique_ptr<Output> output)
    : context_(context), output_(std::move(output)) {}

MovieIndex::~MovieIndex() {
    avformat_free_context(context_);
    // Freeing the format context leaves its pb alone, so the buffer and the I/O context have to be
    // freed separately.
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
}

bool MovieIndex::start(const AVFormatContext& movie, int64_t movieTimescale, Error& error) {
    for (unsigned i = 0; i < movie.nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(context_, nullptr);
        int result = stream ? avcodec_parameters_copy(stream->codecpar, movie.streams[i]->codecpar) : AVERROR(ENOMEM);
        if (result < 0) {
            error = ffmpegError("Cannot describe a track of the movie's index", result);
            return false;
        }
        stream->time_base = movie.streams[i]->time_base;
    }
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", movieTimescale, 0);
    int result = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (result < 0) {
        error = ffmpegError("Cannot start the movie's index", result);
        return false;
    }
    // Without the flush the opening boxes could still sit in the I/O buffer and be missing from
    // kept.
    avio_flush(io_);
    header_ = std::move(output_->kept);
    // A moved-from string may hold anything, so it is cleared before it is used again.
    output_->kept.clear();
    output_->keepFrom = kNothing;
    return true;
}

bool MovieIndex::place(int stream, const AVPacket& packet, int64_t position, Error& error) {
    int result = static_cast<int>(avio_seek(io_, position, SEEK_SET));
    // The muxer does not change the packet it is given (av_write_frame).
    if (result >= 0) result = av_write_frame(context_, const_cast<AVPacket*>(&packet));
    if (result < 0) {
        error = ffmpegError("Cannot index a sample of track " + std::to_string(stream + 1), result);
        return false;
    }
    return true;
}

bool MovieIndex::finish(int64_t end, std::string& index, Error& error) {
    int result = static_cast<int>(avio_seek(io_, end, SEEK_SET));
    // The trailer also goes back to fill in the media box's size. That write lies before `end` and
    // is dropped; head works out the size itself.
    output_->keepFrom = end;
    if (result >= 0) result = av_write_trailer(context_);
    avio_flush(io_);
    if (result >= 0 && io_->error < 0) result = io_->error;
    if (result < 0) {
        error = ffmpegError("Cannot write the movie's index", result);
        return false;
    }
    index = std::move(output_->kept);
    output_->kept.clear();
    return true;
}

bool MovieIndex::head(int64_t length, int64_t end, std::string& bytes, Error& error) const {
    int64_t fileTypeSize = 0;
    for (size_t i = 0; i < 4 && i < header_.size(); ++i)
        fileTypeSize = fileTypeSize << 8 | static_cast<uint8_t>(header_[i]);
    const int64_t freeSize = length - static_cast<int64_t>(header_.size());
    // Expected are the file type box and two 8-byte headers, hence the 16. The gap up to `length`
    // must be 0 or at least 8 bytes, the smallest box that can fill it.
    if (fileTypeSize <= 0 || static_cast<int64_t>(header_.size()) != fileTypeSize + 16 || freeSize < 0 ||
        (freeSize > 0 && freeSize < 8)) {
        error = writerError("The movie's header does not fit before its fragments");
        return false;
    }
    bytes.assign(header_, 0, static_cast<size_t>(fileTypeSize));
    if (freeSize > 0) {
        appendBigEndian(bytes, static_cast<uint64_t>(freeSize), 4);
        bytes += "free";
        bytes.append(static_cast<size_t>(freeSize - 8), '\0');
    }
    // As the muxer itself does: a 32-bit media box after the placeholder, or
    // the placeholder taken into a 64-bit one.
    const int64_t mediaSize = end - (length - 8);
    if (mediaSize <= std::numeric_limits<uint32_t>::max()) {
        bytes.append(header_, static_cast<size_t>(fileTypeSize), 8);
        appendBigEndian(bytes, static_cast<uint64_t>(mediaSize), 4);
        bytes += "mdat";
    } else {
        // A 32-bit size of 1 announces the 64-bit size behind the type. This header takes 16 bytes
        // and starts 8 earlier, where the placeholder would be, so the box grows by 8 while the
        // head still comes to `length` bytes.
        appendBigEndian(bytes, 1, 4);
        bytes += "mdat";
        appendBigEndian(bytes, static_cast<uint64_t>(mediaSize + 8), 8);
    }
    return true;
}

}  // namespace kavlin::ffmpeg
