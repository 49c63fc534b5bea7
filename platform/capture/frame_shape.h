// What a stream's configuration asks of its frames: their size (the
// configured one, else the size of what is captured), how far apart they
// come at least, and how many may be out at once.
#pragma once

#include <cstdint>

#include "contracts/media/screen_capture.h"

namespace kavlin {

struct FrameShape {
    int width = 1;
    int height = 1;
    int64_t intervalNanoseconds = 0;  // 0: no limit
    int poolSize = 1;  // the queue depth, fewer for large frames
};

// `naturalWidth` x `naturalHeight`: the pixels of what is captured, for a
// configuration that gives no size.
FrameShape frameShape(const StreamConfiguration& configuration, int naturalWidth, int naturalHeight);

}  // namespace kavlin
