// The movie file on disk, created exclusively and written through FFmpeg's
// I/O layer. Writing to our own descriptor (rather than avio_open, which
// truncates) means an existing file is never touched, and a failed write
// reports the system's own reason, such as a full disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "contracts/media/error.h"
#include "platform/ffmpeg/avio_write_buffer.h"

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
    // From holdWrites on, what the I/O layer writes is kept in memory
    // instead, until takeHeldWrites hands it over and writing goes on to the
    // file; the I/O layer must be flushed before the hand-over.
    void holdWrites();
    std::string takeHeldWrites();
    // Writes around the I/O layer, which must have been flushed.
    bool writeAt(int64_t offset, std::string_view bytes, Error& error);
    // Sends what was written between `offset` and `end` to the disk without
    // waiting for it, so that a power cut loses little more than a kill.
    void startWriteback(int64_t offset, int64_t end);
    // Waits until everything written is on the disk.
    bool sync(Error& error);
    // Cuts the file to `length` bytes and closes it.
    bool truncate(int64_t length);
    // Flushes what is buffered and closes the file.
    bool close(Error& error);
    // Closes the file, if still open, and deletes it.
    void remove();

private:
    FileOutput(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    static int writePacket(void* opaque, AvioWriteBuffer bytes, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    std::string path_;
    int fd_;
    AVIOContext* io_ = nullptr;
    // Where the I/O layer writes next; writes go to explicit positions, as
    // held bytes reach the file later through writeAt.
    int64_t position_ = 0;
    bool holding_ = false;
    std::string held_;
    bool removed_ = false;
};

}  // namespace kavlin::ffmpeg
