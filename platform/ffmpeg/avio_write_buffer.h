// The buffer type of an AVIOContext's write callback: FFmpeg 7 (libavformat
// 61) hands it over as const, FFmpeg 5 and 6 as mutable.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/version.h>
}

namespace kavlin::ffmpeg {

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using AvioWriteBuffer = const uint8_t*;
#else
using AvioWriteBuffer = uint8_t*;
#endif

}  // namespace kavlin::ffmpeg
