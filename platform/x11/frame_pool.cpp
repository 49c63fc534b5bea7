#include "platform/x11/frame_pool.h"

namespace kavlin::x11 {

FramePool::FramePool(int count, int width, int height) : shelf_(std::make_shared<Shelf>()) {
    // Room for every frame, so that giving one back never allocates.
    shelf_->free.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto frame = std::make_unique<ImageBuffer>();
        frame->width = width;
        frame->height = height;
        frame->bytesPerRow = width * 4;
        frame->pixels.resize(static_cast<size_t>(frame->bytesPerRow) * height);
        shelf_->free.push_back(std::move(frame));
    }
}

std::shared_ptr<ImageBuffer> FramePool::acquire() {
    std::unique_ptr<ImageBuffer> frame;
    {
        std::lock_guard lock(shelf_->mutex);
        if (shelf_->free.empty()) return nullptr;
        frame = std::move(shelf_->free.back());
        shelf_->free.pop_back();
    }
    return std::shared_ptr<ImageBuffer>(frame.release(), [shelf = shelf_](ImageBuffer* returned) {
        std::lock_guard lock(shelf->mutex);
        shelf->free.emplace_back(returned);
    });
}

}  // namespace kavlin::x11
