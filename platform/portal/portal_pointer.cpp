/*
 * Turns each cursor report of a stream into a point on the desktop or in the window, keeps the
 * latest one with a short history, and passes real moves on to one listener. The stream's thread
 * writes through update and showWindow, while readers get copies taken under mutex_. The listener
 * has a lock of its own, so it can call the reading methods while it runs.
 */
#include "platform/portal/portal_pointer.h"

#include <algorithm>

#include "contracts/media/host_clock.h"

namespace kavlin::portal {

namespace {

// About two seconds of a pointer moving at every picture of a 60 fps stream.
constexpr size_t kSeenPositions = 128;

}  // namespace

void PortalPointer::update(const pipewire::StreamCursor& cursor, const ScreenCastOutput& output, int streamWidth,
                           const std::optional<PixelRect>& crop) {
    // Stream pixels per point: a scaled monitor streams more pixels than it
    // has points.
    double scale = output.width > 0 && streamWidth > 0 ? static_cast<double>(streamWidth) / output.width : 1.0;
    int left = crop ? crop->x : 0, top = crop ? crop->y : 0;
    // With a stream 3840 wide for an output of 1920 points at x 100, the scale is 2, and a cursor
    // at 400 lands at 100 + 400 / 2 = 300.
    Point location{output.x + (cursor.x - left) / scale, output.y + (cursor.y - top) / scale};
    bool moved = false;
    const int64_t now = monotonicNanoseconds();
    // A stamp ahead of the clock is cut to now, and a cursor without a stamp counts as seen now.
    const int64_t at = std::min(cursor.monotonicNanoseconds.value_or(now), now);
    {
        std::lock_guard lock(mutex_);
        if (cursor.bitmap) shape_ = std::make_shared<const PointerShape>(PointerShape{*cursor.bitmap, scale});
        moved = location_ != location;
        location_ = location;
        windowRelative_ = output.window;
        if (moved) {
            // Stamps of pictures and of pointer-only buffers may come a little
            // out of order: each position goes where its moment puts it.
            auto place = std::upper_bound(seen_.begin(), seen_.end(), at,
                                          [](int64_t moment, const Seen& seen) { return moment < seen.at; });
            seen_.insert(place, Seen{at, location});
            if (seen_.size() > kSeenPositions) seen_.pop_front();
        }
    }
    if (!moved) return;
    // The listener runs under this lock, so it must not call setMoveListener, which takes the same
    // one.
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_(location, at);
}

std::optional<Point> PortalPointer::location() const {
    std::lock_guard lock(mutex_);
    return location_;
}

std::optional<Point> PortalPointer::locationAt(int64_t monotonicNanoseconds) const {
    std::lock_guard lock(mutex_);
    if (seen_.empty()) return location_;
    auto after = std::upper_bound(seen_.begin(), seen_.end(), monotonicNanoseconds,
                                  [](int64_t moment, const Seen& seen) { return moment < seen.at; });
    // With positions at 10 and 20, a moment of 15 gives the one at 10; a moment of 5 gives it too,
    // as nothing earlier is kept.
    return after == seen_.begin() ? after->location : std::prev(after)->location;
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
