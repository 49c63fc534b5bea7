// A bounded set of frames that a capture fills and a consumer holds: a frame
// goes back to the pool when the last reference to it is dropped, so a
// consumer that holds them all makes the capture skip or wait instead of
// allocating more. Frames are made when first needed: a consumer that gives
// them back at once costs one or two, not the whole set. What a frame is
// (a picture with its own bytes, or a shared-memory image an X server grabs
// into) is the capture's choice.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "contracts/media/sample_buffer.h"

namespace kavlin {

template <class Frame>
class FramePool {
public:
    // `make` runs on the thread that acquires and may fail with nothing;
    // `returned` runs on the consumer's thread each time a frame comes back,
    // until stopSignalling.
    FramePool(int capacity, std::function<std::unique_ptr<Frame>()> make, std::function<void()> returned = nullptr)
        : shelf_(std::make_shared<Shelf>()), make_(std::move(make)), capacity_(capacity) {
        // Room for every frame, so that giving one back never allocates.
        shelf_->free.reserve(capacity);
        shelf_->returned = std::move(returned);
    }

    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A free frame, or nothing while every frame is out (or none can be
    // made). Called from one thread at a time.
    std::shared_ptr<Frame> acquire() {
        std::unique_ptr<Frame> frame;
        {
            std::lock_guard lock(shelf_->mutex);
            if (!shelf_->free.empty()) {
                frame = std::move(shelf_->free.back());
                shelf_->free.pop_back();
            }
        }
        if (!frame) {
            if (made_ == capacity_ || !(frame = make_())) return nullptr;
            ++made_;
        }
        return std::shared_ptr<Frame>(frame.release(), [shelf = shelf_](Frame* returned) {
            std::lock_guard lock(shelf->mutex);
            shelf->free.emplace_back(returned);
            if (shelf->returned) shelf->returned();
        });
    }

    void stopSignalling() {
        std::lock_guard lock(shelf_->mutex);
        shelf_->returned = nullptr;
    }

private:
    // Outlives the pool while frames are out, so that they can come back.
    struct Shelf {
        std::mutex mutex;
        std::vector<std::unique_ptr<Frame>> free;
        std::function<void()> returned;
    };
    std::shared_ptr<Shelf> shelf_;
    std::function<std::unique_ptr<Frame>()> make_;
    int capacity_;
    int made_ = 0;  // used by the one thread that acquires
};

// A picture of `width` x `height` with bytes of its own, for a pool of
// pictures that are filled by copying.
inline std::unique_ptr<ImageBuffer> ownedPicture(int width, int height) {
    auto picture = std::make_unique<ImageBuffer>();
    picture->width = width;
    picture->height = height;
    picture->bytesPerRow = width * 4;
    picture->pixels.resize(static_cast<size_t>(picture->bytesPerRow) * height);
    return picture;
}

}  // namespace kavlin
