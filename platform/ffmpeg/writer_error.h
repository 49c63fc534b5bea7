// The errors of the FFmpeg writer: one domain, and descriptions that name what
// failed in words a user can act on.
#pragma once

#include <string>

#include "contracts/media/error.h"

namespace kavlin::ffmpeg {

inline constexpr const char* kWriterErrorDomain = "FFmpegMovieWriter";

// `what` followed by the system's text for `errnoValue`; the code is the errno.
Error systemError(const std::string& what, int errnoValue);
// `what` followed by FFmpeg's text for `code`; the code is FFmpeg's.
Error ffmpegError(const std::string& what, int code);
Error writerError(const std::string& description);

}  // namespace kavlin::ffmpeg
