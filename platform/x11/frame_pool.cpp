/*
 * Lends out frames of one size and takes them back through the deleter of the shared pointer it
 * hands out. The deleter holds the shelf, not the pool, so a frame may come back after the pool is
 * gone.
 */
#include "platform/x11/frame_pool.h"

namespace kavlin::x11 {

FramePool::FramePool(int count, int width, int height, std::function<void()> returned)
    : shelf_(std::make_shared<Shelf>()), width_(width), height_(height), capacity_(count) {
    // Room for every frame, so that giving one back never allocates.
    shelf_->free.reserve(count);
    shelf_->returned = std::move(returned);
}

// The callback runs under this same mutex, so once this returns none is running and none will
// start. For that reason the callback must not acquire or drop a frame itself.
void FramePool::stopSignalling() {
    std::lock_guard lock(shelf_->mutex);
    shelf_->returned = nullptr;
}

std::shared_ptr<ImageBuffer> FramePool::acquire() {
    std::unique_ptr<ImageBuffer> frame;
    {
        std::lock_guard lock(shelf_->mutex);
        if (!shelf_->free.empty()) {
            frame = std::move(shelf_->free.back());
            shelf_->free.pop_back();
        }
    }
    if (!frame) {
        if (made_ == capacity_) return nullptr;
        frame = std::make_unique<ImageBuffer>();
        frame->width = width_;
        frame->height = height_;
        frame->bytesPerRow = width_ * 4;
        frame->pixels.resize(static_cast<size_t>(frame->bytesPerRow) * height_);
        ++made_;
    }
    // A reused frame still holds its old pixels.
    return std::shared_ptr<ImageBuffer>(frame.release(), [shelf = shelf_](ImageBuffer* returned) {
        std::lock_guard lock(shelf->mutex);
        shelf->free.emplace_back(returned);
        if (shelf->returned) shelf->returned();
    });
}

}  // namespace kavlin::x11
