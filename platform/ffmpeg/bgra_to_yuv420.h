// BGRA pictures to planar 4:2:0 (YUV420P) in BT.709 limited range, the
// colours the video track is tagged with, at the same size. Every chroma
// sample is the average of its 2x2 block of pixels, rounded once; a picture
// of odd width or height repeats its last column or row for the last block.
//
// This is the per-frame work of the encoder thread at 1080p60: libswscale
// takes 5 to 7 ms a picture for it on one core, the AVX2 path about 0.5 ms
// (bench/writer/bench_conversion).
#pragma once

#include <cstdint>

#include "contracts/media/sample_buffer.h"

namespace kavlin::ffmpeg {

struct Yuv420Planes {
    uint8_t* y;
    int yBytesPerRow;
    uint8_t* u;
    int uBytesPerRow;
    uint8_t* v;
    int vBytesPerRow;
};

// Both paths give the same bytes; the scalar one runs everywhere.
enum class ConversionPath { Scalar, Avx2 };

bool processorRuns(ConversionPath path);
ConversionPath fastestConversionPath();

// The planes must hold the picture's size (chroma: half, rounded up).
void convertBgraToYuv420(const ImageBuffer& image, const Yuv420Planes& planes,
                         ConversionPath path = fastestConversionPath());

}  // namespace kavlin::ffmpeg
