/*
 * Hands out reusable pictures, making them on demand up to the capacity. Each picture's deleter
 * puts it back on the shelf, from whichever thread drops the last reference.
 */
#include "platform/pipewire/picture_pool.h"

namespace kavlin::pipewire {

PicturePool::PicturePool(int capacity, int width, int height)
    : shelf_(std::make_shared<Shelf>()), capacity_(capacity), width_(width), height_(height) {}

std::shared_ptr<ImageBuffer> PicturePool::acquire() {
    std::unique_ptr<ImageBuffer> picture;
    {
        std::lock_guard lock(shelf_->mutex);
        if (!shelf_->free.empty()) {
            picture = std::move(shelf_->free.back());
            shelf_->free.pop_back();
        }
    }
    if (!picture) {
        // With capacity 12, a thirteenth picture in use at once is refused rather than allocated.
        if (made_ == capacity_) return nullptr;
        ++made_;
        picture = std::make_unique<ImageBuffer>();
        picture->width = width_;
        picture->height = height_;
        picture->bytesPerRow = width_ * 4;
        picture->pixels.resize(static_cast<size_t>(picture->bytesPerRow) * height_);
    }
    // Weak, so that pictures still out do not keep the shelf alive: once the pool is gone, the
    // deleter frees them instead.
    std::weak_ptr<Shelf> shelf = shelf_;
    return std::shared_ptr<ImageBuffer>(picture.release(), [shelf](ImageBuffer* returned) {
        std::unique_ptr<ImageBuffer> owned(returned);
        if (auto home = shelf.lock()) {
            std::lock_guard lock(home->mutex);
            home->free.push_back(std::move(owned));
        }
    });
}

}  // namespace kavlin::pipewire
