#include "platform/ffmpeg/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include "platform/ffmpeg/writer_error.h"

namespace kavlin::ffmpeg {

namespace {

// Large enough that a 1080p frame's packet goes out in a few system calls.
constexpr int kBufferSize = 1 << 18;

}  // namespace

std::unique_ptr<FileOutput> FileOutput::create(const std::string& path, Error& error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = systemError("Cannot create the file “" + path + "”", errno);
        return nullptr;
    }
    std::unique_ptr<FileOutput> file(new FileOutput(path, fd));
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer) file->io_ = avio_alloc_context(buffer, kBufferSize, 1, file.get(), nullptr, writePacket, seek);
    if (!file->io_) {
        av_free(buffer);
        error = systemError("Cannot write the file “" + path + "”", ENOMEM);
        file->remove();
        return nullptr;
    }
    file->io_->seekable = AVIO_SEEKABLE_NORMAL;
    return file;
}

FileOutput::~FileOutput() {
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
    if (fd_ >= 0) ::close(fd_);
}

int FileOutput::writePacket(void* opaque, uint8_t* bytes, int size) {
    auto* file = static_cast<FileOutput*>(opaque);
    int done = 0;
    while (done < size) {
        ssize_t n = ::write(file->fd_, bytes + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        done += static_cast<int>(n);
    }
    return size;
}

int64_t FileOutput::seek(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<FileOutput*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(file->fd_, &info) == 0 ? info.st_size : AVERROR(errno);
    }
    off_t position = ::lseek(file->fd_, offset, whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : position;
}

bool FileOutput::close(Error& error) {
    avio_flush(io_);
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
    if (removed_) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
    removed_ = true;
}

}  // namespace kavlin::ffmpeg
