// The boxes that make a fragmented movie a standard one: a second
// libavformat muxer of the same kind, fed the same packets, that writes no
// media of its own. It is told where each sample already lies in the file,
// so its index (the moov box) points at the fragments' data, and its file
// type and durations, edit lists and chunking are exactly those of a movie
// written in one piece.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "contracts/media/error.h"
#include "contracts/media/movie_writer.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace kavlin::ffmpeg {

class MovieIndex {
public:
    static std::unique_ptr<MovieIndex> create(FileType type, const std::string& path, Error& error);
    ~MovieIndex();
    MovieIndex(const MovieIndex&) = delete;
    MovieIndex& operator=(const MovieIndex&) = delete;

    // Takes the tracks of `movie`, already described, in their order.
    bool start(const AVFormatContext& movie, int64_t movieTimescale, Error& error);
    // Notes a packet of `stream` (in that stream's time base) whose data
    // lies at `position` in the file.
    bool place(int stream, const AVPacket& packet, int64_t position, Error& error);
    // The index, for the file position `end` where it will be written.
    bool finish(int64_t end, std::string& index, Error& error);
    // The `length` bytes that replace the start of the file: the file type,
    // free space, and a media box holding everything from there up to `end`.
    bool head(int64_t length, int64_t end, std::string& bytes, Error& error) const;

private:
    struct Output;

    MovieIndex(AVFormatContext* context, std::unique_ptr<Output> output);

    AVFormatContext* context_;
    std::unique_ptr<Output> output_;
    AVIOContext* io_ = nullptr;
    // What the muxer writes before the first sample: file type, a free
    // placeholder for a 64-bit size, the media box's header.
    std::string header_;
};

}  // namespace kavlin::ffmpeg
