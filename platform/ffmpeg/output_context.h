// The libavformat muxer for a file type: "mov" for QuickTime movies, "ipod"
// for .m4a. The movie and its index are written by two of them.
#pragma once

#include <string>

#include "contracts/media/error.h"
#include "contracts/media/movie_writer.h"

struct AVFormatContext;

namespace kavlin::ffmpeg {

// A muxer for `type` that writes through an I/O context of the caller's;
// null with `error` set when FFmpeg cannot make one.
AVFormatContext* createOutputContext(FileType type, const std::string& path, Error& error);

}  // namespace kavlin::ffmpeg
