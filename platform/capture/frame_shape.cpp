#include "platform/capture/frame_shape.h"

#include <algorithm>

namespace kavlin {

FrameShape frameShape(const StreamConfiguration& configuration, int naturalWidth, int naturalHeight) {
    FrameShape shape;
    shape.width = configuration.width > 0 ? configuration.width : std::max(naturalWidth, 1);
    shape.height = configuration.height > 0 ? configuration.height : std::max(naturalHeight, 1);
    const MediaTime& interval = configuration.minimumFrameInterval;
    if (interval.isValid() && interval.value > 0) shape.intervalNanoseconds = convertScale(interval, 1000000000).value;
    shape.poolSize = std::max(configuration.queueDepth, 1);
    return shape;
}

}  // namespace kavlin
