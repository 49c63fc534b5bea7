// Camera pictures into the BGRA pictures the recorder writes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pipewire/pipewire_video_stream.h"
#include "contracts/media/sample_buffer.h"

namespace kavlin::pipewire {

// The pixel formats taken from cameras, in order of preference: the first
// two are copied as they are, YUY2 (what most USB cameras send uncompressed)
// is converted.
std::vector<uint32_t> acceptedPixelFormats();

// Fills `picture` (already of the frame's size) from the frame. False for a
// pixel format that is not accepted.
bool copyAsBgra(const VideoFrame& frame, ImageBuffer& picture);

}  // namespace kavlin::pipewire
