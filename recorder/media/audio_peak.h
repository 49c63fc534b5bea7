// The loudest sample of an audio buffer, for the level reported when the
// recording ends.
#pragma once

#include "contracts/media/sample_buffer.h"

namespace kavlin {

// The largest absolute value of the buffer's 32-bit float samples, capped at
// 1.0; 0.0 for any other sample format, a buffer without data, or a buffer
// holding an infinite value. NaN samples are passed over.
float bufferPeak(const SampleBuffer& sample);

}  // namespace kavlin
