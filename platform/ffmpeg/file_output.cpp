/*
 * Creates the movie's file and backs libavformat's I/O context with callbacks on a plain
 * descriptor. The callbacks keep their own position and write with pwrite, so writeAt can go
 * elsewhere in the file without disturbing them. truncate, close and remove give up the descriptor
 * and set fd_ to -1, which keeps the destructor from closing it again.
 */
#include "platform/ffmpeg/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "platform/ffmpeg/writer_error.h"

namespace kavlin::ffmpeg {

namespace {

// Large enough that a 1080p frame's packet goes out in a few system calls.
constexpr int kBufferSize = 1 << 18;

}  // namespace

std::unique_ptr<FileOutput> FileOutput::create(const std::string& path, Error& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = systemError("Cannot create the file “" + path + "”", errno);
        return nullptr;
    }
    std::unique_ptr<FileOutput> file(new FileOutput(path, fd));
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer) file->io_ = avio_alloc_context(buffer, kBufferSize, 1, file.get(), nullptr, writePacket, seek);
    if (!file->io_) {
        // The context owns the buffer only once it exists; until then it is freed here, and a null
        // buffer does no harm.
        av_free(buffer);
        error = systemError("Cannot write the file “" + path + "”", ENOMEM);
        // The empty file has to go, or O_EXCL would refuse the next attempt at this path.
        file->remove();
        return nullptr;
    }
    file->io_->seekable = AVIO_SEEKABLE_NORMAL;
    return file;
}

FileOutput::~FileOutput() {
    // libavformat may have replaced the buffer, so the context's current one is freed, not the one
    // allocated in create.
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
    if (fd_ >= 0) ::close(fd_);
}

int FileOutput::writePacket(void* opaque, AvioWriteBuffer bytes, int size) {
    auto* file = static_cast<FileOutput*>(opaque);
    if (file->holding_) {
        file->held_.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
        // position_ moves on although nothing reaches the file, so the place of the held bytes
        // stays reserved for writeAt and later writes follow behind it.
        file->position_ += size;
        return size;
    }
    Error error;
    if (!file->writeAt(file->position_, {reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)}, error))
        return AVERROR(error.code);
    file->position_ += size;
    return size;
}

int64_t FileOutput::seek(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<FileOutput*>(opaque);
    struct stat info {};
    switch (whence & ~AVSEEK_FORCE) {
    // Asking for the size leaves position_ alone, and bytes still held are not counted.
    case AVSEEK_SIZE: return ::fstat(file->fd_, &info) == 0 ? info.st_size : AVERROR(errno);
    case SEEK_SET: break;
    case SEEK_CUR: offset += file->position_; break;
    case SEEK_END:
        if (::fstat(file->fd_, &info) != 0) return AVERROR(errno);
        offset += info.st_size;
        break;
    default: return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    file->position_ = offset;
    return offset;
}

void FileOutput::holdWrites() { holding_ = true; }

std::string FileOutput::takeHeldWrites() {
    holding_ = false;
    return std::exchange(held_, {});
}

bool FileOutput::writeAt(int64_t offset, std::string_view bytes, Error& error) {
    size_t done = 0;
    while (done < bytes.size()) {
        // The kernel may take only part of the bytes: if 60 of 100 are stored, the next round
        // writes the other 40 at offset + 60.
        ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = systemError("Cannot write the file “" + path_ + "”", errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void FileOutput::startWriteback(int64_t offset, int64_t end) {
    // Only advice to the kernel: a file system without it loses nothing.
    ::sync_file_range(fd_, offset, end - offset, SYNC_FILE_RANGE_WRITE);
}

bool FileOutput::sync(Error& error) {
    if (::fdatasync(fd_) == 0) return true;
    error = systemError("Cannot write the file “" + path_ + "”", errno);
    return false;
}

bool FileOutput::truncate(int64_t length) {
    if (fd_ < 0 || ::ftruncate(fd_, length) != 0) return false;
    ::close(fd_);
    fd_ = -1;
    return true;
}

bool FileOutput::close(Error& error) {
    avio_flush(io_);
    // The context also remembers a write that failed earlier. The descriptor stays open in this
    // case, so truncate or remove can still deal with the file.
    if (io_->error < 0) {
        error = ffmpegError("Cannot write the file “" + path_ + "”", io_->error);
        return false;
    }
    int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) {
        error = systemError("Cannot write the file “" + path_ + "”", errno);
        return false;
    }
    return true;
}

void FileOutput::remove() {
    // A second unlink could hit a file that someone else has since put at the path.
    if (removed_) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
    removed_ = true;
}

}  // namespace kavlin::ffmpeg
