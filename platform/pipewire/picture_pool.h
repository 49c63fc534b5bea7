// A few BGRA pictures of one size, reused: each returns to the pool when its
// last reference is dropped, so a steady camera allocates nothing.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "contracts/media/sample_buffer.h"

namespace kavlin::pipewire {

class PicturePool {
public:
    PicturePool(int capacity, int width, int height);

    // A free picture, or nothing while all are in use.
    std::shared_ptr<ImageBuffer> acquire();

    int width() const { return width_; }
    int height() const { return height_; }

private:
    // Outlives the pool while pictures are out, so that they can come back.
    struct Shelf {
        std::mutex mutex;
        std::vector<std::unique_ptr<ImageBuffer>> free;
    };
    std::shared_ptr<Shelf> shelf_;
    int capacity_;
    int made_ = 0;
    int width_;
    int height_;
};

}  // namespace kavlin::pipewire
