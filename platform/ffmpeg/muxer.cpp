#include "platform/ffmpeg/muxer.h"

#include <limits>
#include <numeric>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "platform/ffmpeg/fragment_samples.h"
#include "platform/ffmpeg/output_context.h"
#include "platform/ffmpeg/writer_error.h"

namespace kavlin::ffmpeg {

namespace {

// A fragment is cut before each video key frame and once it spans this
// long, so that a killed recording loses little more than this, and a
// still screen's sound is not held back until the picture changes.
constexpr double kFragmentSeconds = 1.0;

// The movie's own clock, used for the movie and edit-list durations: a
// multiple of every track's clock when one fits, so the movie ends exactly
// where its tracks end.
int64_t movieTimescale(const std::vector<int>& trackTimescales) {
    int64_t common = 1;
    for (int timescale : trackTimescales) common = std::lcm(common, static_cast<int64_t>(timescale));
    if (common <= std::numeric_limits<int32_t>::max()) return common;
    int largest = 1;
    for (int timescale : trackTimescales) largest = std::max(largest, timescale);
    return largest;
}

}  // namespace

std::unique_ptr<Muxer> Muxer::create(FileType type, const std::string& path, FileOutput& file, Error& error) {
    AVFormatContext* context = createOutputContext(type, path, error);
    if (!context) return nullptr;
    context->pb = file.io();
    std::unique_ptr<MovieIndex> index = MovieIndex::create(type, path, error);
    if (!index) {
        avformat_free_context(context);
        return nullptr;
    }
    return std::unique_ptr<Muxer>(new Muxer(context, file, std::move(index)));
}

Muxer::~Muxer() {
    for (Track& track : tracks_) av_packet_free(&track.pending);
    for (auto& [stream, packet] : waiting_) av_packet_free(&packet);
    for (auto& [stream, packet] : fragment_) av_packet_free(&packet);
    avformat_free_context(context_);
}

bool Muxer::needsGlobalHeader() const { return (context_->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

int Muxer::addStream() {
    std::lock_guard lock(mutex_);
    Track track;
    track.stream = avformat_new_stream(context_, nullptr);
    if (!track.stream) return -1;
    tracks_.push_back(track);
    return track.stream->index;
}

bool Muxer::configure(int stream, const AVCodecContext* codec, Error& error) {
    std::lock_guard lock(mutex_);
    if (failure_ || closed_) {
        error = failure_.value_or(writerError("The movie is no longer being written"));
        return false;
    }
    Track& track = tracks_.at(stream);
    int result = avcodec_parameters_from_context(track.stream->codecpar, codec);
    if (result < 0) {
        error = ffmpegError("Cannot describe a track", result);
        return false;
    }
    track.timeBase = codec->time_base;
    track.stream->time_base = codec->time_base;
    if (codec->framerate.num > 0 && codec->framerate.den > 0)
        track.nominalDuration = av_rescale_q(1, av_inv_q(codec->framerate), codec->time_base);
    if (sessionDuration_) track.end = convertScale(*sessionDuration_, track.timeBase.den).value;
    track.configured = true;
    for (const Track& other : tracks_)
        if (!other.configured) return true;
    return writeHeader(error);
}

bool Muxer::writeHeader(Error& error) {
    std::vector<int> timescales;
    for (const Track& track : tracks_) timescales.push_back(track.timeBase.den);
    const int64_t timescale = movieTimescale(timescales);
    // The index learns the tracks before the muxer's header settles their
    // time bases, so that both settle them alike.
    Error indexError;
    if (!index_->start(*context_, timescale, indexError)) return fail(indexError, error);
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", timescale, 0);
    // Fragments are cut by us (frag_custom), after a header without samples.
    av_dict_set(&options, "movflags", "empty_moov+frag_custom", 0);
    int result = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (result < 0) return fail(ffmpegError("Cannot start the movie", result), error);
    headerWritten_ = true;
    avio_flush(context_->pb);
    if (!checkOutput(error)) return false;
    headerLength_ = fragmentsEnd_ = avio_tell(context_->pb);
    while (!waiting_.empty()) {
        auto [stream, packet] = waiting_.front();
        waiting_.pop_front();
        if (!send(tracks_[stream], packet, error)) return false;
    }
    return true;
}

bool Muxer::write(int stream, AVPacket* packet, Error& error) {
    std::lock_guard lock(mutex_);
    if (failure_ || closed_) {
        av_packet_unref(packet);
        error = failure_.value_or(writerError("The movie is no longer being written"));
        return false;
    }
    Track& track = tracks_.at(stream);
    if (track.end && packet->pts >= *track.end) {
        av_packet_unref(packet);
        return true;
    }
    AVPacket* latest = av_packet_alloc();
    if (!latest) {
        av_packet_unref(packet);
        failure_ = ffmpegError("Cannot hold a packet of the movie", AVERROR(ENOMEM));
        error = *failure_;
        return false;
    }
    av_packet_move_ref(latest, packet);
    AVPacket* previous = track.pending;
    track.pending = latest;
    if (!previous) return true;
    track.lastDuration = latest->dts - previous->dts;
    previous->duration = track.lastDuration;
    return emit(track, previous, error);
}

void Muxer::setSessionDuration(MediaTime duration) {
    std::lock_guard lock(mutex_);
    sessionDuration_ = duration;
    for (Track& track : tracks_)
        if (track.configured) track.end = convertScale(duration, track.timeBase.den).value;
}

bool Muxer::endTrack(Track& track, Error& error) {
    AVPacket* last = track.pending;
    track.pending = nullptr;
    if (!last) return true;
    if (track.end) {
        if (last->pts >= *track.end) {
            av_packet_free(&last);
            return true;
        }
        last->duration = *track.end - last->pts;
    } else if (last->duration <= 0) {
        last->duration = track.lastDuration > 0 ? track.lastDuration : track.nominalDuration;
    }
    return emit(track, last, error);
}

bool Muxer::emit(Track& track, AVPacket* packet, Error& error) {
    if (track.end && packet->pts + packet->duration > *track.end) packet->duration = *track.end - packet->pts;
    if (!headerWritten_) {
        waiting_.emplace_back(track.stream->index, packet);
        return true;
    }
    return send(track, packet, error);
}

bool Muxer::send(Track& track, AVPacket* packet, Error& error) {
    packet->stream_index = track.stream->index;
    av_packet_rescale_ts(packet, track.timeBase, track.stream->time_base);
    const double time = static_cast<double>(packet->dts) * av_q2d(track.stream->time_base);
    const bool picture = track.stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // A key picture starts a fragment only after one that holds pictures:
    // the first then holds sound and pictures both, and a reader of a movie
    // cut short after it finds the video's format in a picture.
    const bool keyPicture = picture && (packet->flags & AV_PKT_FLAG_KEY) && fragmentHasPictures_;
    if (!fragment_.empty() && (keyPicture || time - fragmentStart_ >= kFragmentSeconds) && !cutFragment(error)) {
        av_packet_free(&packet);
        return false;
    }
    if (fragment_.empty()) {
        fragmentStart_ = time;
        fragmentHasPictures_ = false;
    }
    fragmentHasPictures_ = fragmentHasPictures_ || picture;
    // The muxer copies the packet's data into its fragment and leaves the
    // packet as it was, so the same packet goes to the index later.
    int result = av_write_frame(context_, packet);
    if (result < 0) {
        av_packet_free(&packet);
        return fail(ffmpegError("Cannot write the movie", result), error);
    }
    fragment_.emplace_back(track.stream->index, packet);
    return checkOutput(error);
}

// A fragment reaches the file with its header disguised as free space, and
// becomes a fragment only once it is all there: a process killed half-way
// leaves a tail that readers skip, never a fragment without all its samples.
// The four bytes of the box type are the one change; cut short, they still
// make an unknown box that readers skip.
bool Muxer::cutFragment(Error& error) {
    const int64_t start = avio_tell(context_->pb);
    file_.holdWrites();
    int result = av_write_frame(context_, nullptr);
    avio_flush(context_->pb);
    std::string fragment = file_.takeHeldWrites();
    if (result < 0) return fail(ffmpegError("Cannot write the movie", result), error);
    if (!checkOutput(error) || !indexFragment(fragment, start, error)) return false;
    Error writeError;
    fragment.replace(4, 4, "free");
    if (!file_.writeAt(start, fragment, writeError) || !file_.writeAt(start + 4, "moof", writeError))
        return fail(writeError, error);
    fragmentsEnd_ = start + static_cast<int64_t>(fragment.size());
    file_.startWriteback(start, fragmentsEnd_);
    return true;
}

// Reads the fragment's own header to learn where its samples land, and
// hands each packet with its place to the index.
bool Muxer::indexFragment(const std::string& fragment, int64_t start, Error& error) {
    const Error mismatch = writerError("A fragment of the movie does not hold the samples written to it");
    const int64_t size = fragment.size() < 8
                             ? 0
                             : static_cast<uint8_t>(fragment[0]) << 24 | static_cast<uint8_t>(fragment[1]) << 16 |
                                   static_cast<uint8_t>(fragment[2]) << 8 | static_cast<uint8_t>(fragment[3]);
    if (size < 8 || size > static_cast<int64_t>(fragment.size())) return fail(mismatch, error);
    auto samples = fragmentSamples(std::string_view(fragment).substr(0, static_cast<size_t>(size)), start);
    if (!samples) return fail(mismatch, error);
    std::vector<size_t> next(tracks_.size(), 0);
    for (auto& [stream, packet] : fragment_) {
        // The muxer numbers its tracks from 1 in the order of the streams.
        // A sample's size may differ from its packet's: H.264 start codes
        // become lengths on the way in, the same way for the index.
        const std::vector<SamplePlace>& places = (*samples)[static_cast<uint32_t>(stream + 1)];
        size_t& at = next[static_cast<size_t>(stream)];
        if (at >= places.size()) return fail(mismatch, error);
        Error indexError;
        if (!index_->place(stream, *packet, places[at++].position, indexError)) return fail(indexError, error);
    }
    for (auto& [track, places] : *samples)
        if (track == 0 || track > tracks_.size() || next[track - 1] != places.size()) return fail(mismatch, error);
    for (auto& [stream, packet] : fragment_) av_packet_free(&packet);
    fragment_.clear();
    return true;
}

// The index goes to disk before the header that points at it, so that a file
// cut short in between still reads as fragments: the fragmented header stays
// until the standard movie is complete behind it. The new header fits in the
// file's first block, where it replaces the old one in one write.
bool Muxer::makeStandard(Error& error) {
    Error step;
    std::string index, head;
    if (!index_->finish(fragmentsEnd_, index, step) || !index_->head(headerLength_, fragmentsEnd_, head, step))
        return fail(step, error);
    if (index.size() < 8) return fail(writerError("The movie's index came out empty"), error);
    // Like a fragment, the index appears whole or not at all.
    const std::string type = index.substr(4, 4);
    index.replace(4, 4, "free");
    if (!file_.writeAt(fragmentsEnd_, index, step) || !file_.writeAt(fragmentsEnd_ + 4, type, step) ||
        !file_.sync(step))
        return fail(step, error);
    // A header write that fails leaves the old header: the file still reads
    // as fragments. One that succeeds makes the file standard.
    if (!file_.writeAt(0, head, step)) return fail(step, error);
    headerRewritten_ = true;
    if (!file_.sync(step)) return fail(step, error);
    return true;
}

bool Muxer::checkOutput(Error& error) {
    if (context_->pb->error >= 0) return true;
    return fail(ffmpegError("Cannot write the movie", context_->pb->error), error);
}

bool Muxer::fail(Error failure, Error& error) {
    failure_ = std::move(failure);
    error = *failure_;
    return false;
}

bool Muxer::finish(Error& error) {
    std::lock_guard lock(mutex_);
    if (failure_ || closed_) {
        error = failure_.value_or(writerError("The movie is no longer being written"));
        return false;
    }
    for (Track& track : tracks_)
        if (!endTrack(track, error)) return false;
    if (!headerWritten_) {
        for (const Track& track : tracks_) {
            if (!track.configured) {
                error = writerError("A track of the movie never received its format");
                return false;
            }
        }
        if (!writeHeader(error)) return false;
    }
    if (!fragment_.empty() && !cutFragment(error)) return false;
    closed_ = true;
    return makeStandard(error);
}

void Muxer::abandon() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

std::optional<int64_t> Muxer::playableLength() {
    std::lock_guard lock(mutex_);
    if (!headerWritten_ || headerRewritten_ || fragmentsEnd_ <= headerLength_) return std::nullopt;
    return fragmentsEnd_;
}

}  // namespace kavlin::ffmpeg
