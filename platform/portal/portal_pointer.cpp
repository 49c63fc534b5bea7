#include "platform/portal/portal_pointer.h"

#include <algorithm>

#include "contracts/media/host_clock.h"

namespace kavlin::portal {

void PortalPointer::update(const pipewire::StreamCursor& cursor, const ScreenCastOutput& output, int streamWidth,
                           const std::optional<PixelRect>& crop) {
    // Stream pixels per point: a scaled monitor streams more pixels than it
    // has points.
    double scale = output.width > 0 && streamWidth > 0 ? static_cast<double>(streamWidth) / output.width : 1.0;
    int left = crop ? crop->x : 0, top = crop ? crop->y : 0;
    Point location{output.x + (cursor.x - left) / scale, output.y + (cursor.y - top) / scale};
    bool moved = false;
    {
        std::lock_guard lock(mutex_);
        if (cursor.bitmap) shape_ = std::make_shared<const PointerShape>(PointerShape{*cursor.bitmap, scale});
        moved = location_ != location;
        location_ = location;
        windowRelative_ = output.window;
    }
    if (!moved) return;
    const int64_t now = monotonicNanoseconds();
    const int64_t at = std::min(cursor.monotonicNanoseconds.value_or(now), now);
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_(location, at);
}

std::optional<Point> PortalPointer::location() const {
    std::lock_guard lock(mutex_);
    return location_;
}

bool PortalPointer::windowRelative() const {
    std::lock_guard lock(mutex_);
    return windowRelative_;
}

void PortalPointer::showWindow(double width, double height) {
    std::lock_guard lock(mutex_);
    windowFrame_ = Rect{0, 0, width, height};
}

std::optional<Rect> PortalPointer::windowFrame() const {
    std::lock_guard lock(mutex_);
    return windowFrame_;
}

std::shared_ptr<const PointerShape> PortalPointer::shape() const {
    std::lock_guard lock(mutex_);
    return shape_;
}

void PortalPointer::setMoveListener(MoveListener listener) {
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
}

}  // namespace kavlin::portal
