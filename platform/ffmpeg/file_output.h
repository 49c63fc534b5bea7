// The movie file on disk, created exclusively and written through FFmpeg's
// I/O layer. Writing to our own descriptor (rather than avio_open, which
// truncates) means an existing file is never touched, and a failed write
// reports the system's own reason, such as a full disk.
#pragma once

#include <memory>
#include <string>

#include "recorder/media/platform/error.h"

struct AVIOContext;

namespace kavlin::ffmpeg {

class FileOutput {
public:
    // Fails when anything exists at `path`.
    static std::unique_ptr<FileOutput> create(const std::string& path, Error& error);
    ~FileOutput();
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    AVIOContext* io() { return io_; }
    // Flushes what is buffered and closes the file.
    bool close(Error& error);
    // Closes the file, if still open, and deletes it.
    void remove();

private:
    FileOutput(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    static int writePacket(void* opaque, uint8_t* bytes, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    std::string path_;
    int fd_;
    AVIOContext* io_ = nullptr;
    bool removed_ = false;
};

}  // namespace kavlin::ffmpeg
