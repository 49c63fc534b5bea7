// Raw video formats as PipeWire nodes offer them and as streams ask for them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "contracts/media/camera_capture.h"

struct spa_pod;
struct spa_pod_builder;

namespace kavlin::pipewire {

// One pixel format at one size, with the frame rates offered for it.
struct VideoFormatOffer {
    uint32_t pixelFormat = 0;  // enum spa_video_format
    int width = 0;
    int height = 0;
    std::vector<FrameRateRange> frameRates;
};

// The offers of one EnumFormat parameter: every listed pixel format at every
// listed size. Parameters of other media types give none.
std::vector<VideoFormatOffer> parseVideoFormatOffers(const spa_pod* param);

// An EnumFormat parameter asking for one pixel format, at exactly `size` when
// given (else any size), at `framesPerSecond` or slower when given.
const spa_pod* buildVideoFormatRequest(spa_pod_builder& builder, uint32_t pixelFormat,
                                       std::optional<std::pair<int, int>> size, std::optional<int> framesPerSecond);

}  // namespace kavlin::pipewire
