/*
 * Puts errno values, FFmpeg codes and plain descriptions into one kind of Error under a single
 * domain.
 */
#include "platform/ffmpeg/writer_error.h"

#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

namespace kavlin::ffmpeg {

Error systemError(const std::string& what, int errnoValue) {
    return Error{kWriterErrorDomain, errnoValue, what + ": " + std::strerror(errnoValue)};
}

Error ffmpegError(const std::string& what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // For a code it does not know, this still writes a generic text, so its result is not needed.
    av_strerror(code, text, sizeof text);
    return Error{kWriterErrorDomain, code, what + ": " + text};
}

Error writerError(const std::string& description) { return Error{kWriterErrorDomain, -1, description}; }

}  // namespace kavlin::ffmpeg
