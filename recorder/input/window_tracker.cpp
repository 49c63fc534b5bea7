/*
 * Keeps the last usable bounds of one window, refreshed by a repeating timer and on demand by
 * frameNow(), both of which store through keep(). serverLock_ guards the server pointer and the
 * lock inside Frame guards the rectangle, so currentFrame() does not wait for a query in progress.
 */
#include "recorder/input/window_tracker.h"

namespace kavlin {

WindowTracker::WindowTracker(uint32_t windowId, Rect initial) : windowId_(windowId), frame_(std::make_shared<Frame>()) {
    frame_->rect = initial;
}

WindowTracker::~WindowTracker() { stop(); }

void WindowTracker::start(WindowServer& server) {
    stop();
    {
        std::lock_guard serving(serverLock_);
        server_ = &server;
    }
    if (!queue_) queue_ = dispatch::SerialQueue::create("kavlin.recorder.window");
    timer_ = dispatch::TimerSource::create(queue_);
    timer_->setEventHandler(
        [frame = std::weak_ptr<Frame>(frame_), windowId = windowId_, &server] { tick(frame, windowId, server); });
    // The first firing comes one interval after the start; the initial rectangle serves until a
    // usable answer arrives.
    timer_->schedule(dispatch::Clock::now() + kInterval, kInterval, dispatch::Clock::duration::zero());
    timer_->resume();
}

void WindowTracker::tick(const std::weak_ptr<Frame>& weakFrame, uint32_t windowId, WindowServer& server) {
    std::shared_ptr<Frame> frame = weakFrame.lock();
    if (!frame) return;
    keep(*frame, server.windowBounds(windowId));
}

void WindowTracker::keep(Frame& frame, const std::optional<Rect>& bounds) {
    // Written as a negated >= so that NaN is refused too; a width of 0.5 also leaves the old frame
    // in place.
    if (!bounds || !(bounds->width >= 1) || !(bounds->height >= 1)) return;
    std::lock_guard lock(frame.lock);
    frame.rect = *bounds;
}

Rect WindowTracker::frameNow() {
    {
        // Held through the query, so that stop() waits for it.
        std::lock_guard serving(serverLock_);
        if (server_) keep(*frame_, server_->windowBounds(windowId_));
    }
    return currentFrame();
}

Rect WindowTracker::currentFrame() const {
    std::lock_guard lock(frame_->lock);
    return frame_->rect;
}

void WindowTracker::stop() {
    {
        std::lock_guard serving(serverLock_);
        // Cleared even without a timer; from here frameNow() answers from the kept frame.
        server_ = nullptr;
    }
    if (!timer_) return;
    timer_->cancel();
    // A firing queued before the cancel still refers to the timer: let it
    // run out before the timer goes.
    queue_->sync([] {});
    timer_.reset();
}

}  // namespace kavlin
