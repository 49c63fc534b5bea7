#include "platform/capture/frame_shape.h"

#include <algorithm>

namespace kavlin {

namespace {

// Frames out at once hold at most this many pixels, however deep the queue:
// five frames of 1080p, the three that large frames always get. A frame
// waits in the recorder, in the writer's queue or in the encoder; a capture
// that runs out grabs again, the newest picture, once one comes back, so
// more frames would only hold pictures that a slow encoder drops anyway.
constexpr int64_t kPoolPixels = 5 * 1920 * 1080;
constexpr int kFewestFrames = 3;

}  // namespace

FrameShape frameShape(const StreamConfiguration& configuration, int naturalWidth, int naturalHeight) {
    FrameShape shape;
    shape.width = configuration.width > 0 ? configuration.width : std::max(naturalWidth, 1);
    shape.height = configuration.height > 0 ? configuration.height : std::max(naturalHeight, 1);
    const MediaTime& interval = configuration.minimumFrameInterval;
    if (interval.isValid() && interval.value > 0) shape.intervalNanoseconds = convertScale(interval, 1000000000).value;
    int64_t framePixels = int64_t{shape.width} * shape.height;
    int withinBudget = static_cast<int>(std::max<int64_t>(kPoolPixels / framePixels, kFewestFrames));
    shape.poolSize = std::clamp(configuration.queueDepth, 1, withinBudget);
    return shape;
}

}  // namespace kavlin
