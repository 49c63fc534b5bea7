// A bounded set of frames that the capture fills and the consumer holds: a
// frame goes back to the pool when the last reference to it is dropped, so a
// consumer that holds them all makes the capture skip grabs instead of
// allocating more. Frames are made when first needed: a consumer that gives
// them back at once costs one or two, not the whole set.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "contracts/media/sample_buffer.h"

namespace kavlin::x11 {

class FramePool {
public:
    // `returned` runs on the consumer's thread each time a frame comes back,
    // until stopSignalling.
    FramePool(int count, int width, int height, std::function<void()> returned);

    // A free frame, or nothing while every frame is out.
    std::shared_ptr<ImageBuffer> acquire();
    void stopSignalling();

private:
    // Outlives the pool while frames are out, so that they can come back.
    struct Shelf {
        std::mutex mutex;
        std::vector<std::unique_ptr<ImageBuffer>> free;
        std::function<void()> returned;
    };
    std::shared_ptr<Shelf> shelf_;
    int width_;
    int height_;
    int capacity_;
    int made_ = 0;  // used by the one thread that acquires
};

}  // namespace kavlin::x11
