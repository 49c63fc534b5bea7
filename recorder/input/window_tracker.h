// Follows the frame of the one window being recorded, so that pointer
// positions can be expressed relative to where the window is now.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/geometry.h"
#include "contracts/desktop/window_server.h"
#include "dispatch/dispatch.h"

namespace kavlin {

class WindowTracker {
public:
    static constexpr auto kInterval = std::chrono::milliseconds(50);

    WindowTracker(uint32_t windowId, Rect initial);
    ~WindowTracker();
    WindowTracker(const WindowTracker&) = delete;
    WindowTracker& operator=(const WindowTracker&) = delete;

    // Asks `server` for the window's bounds every 50 ms on the queue
    // "kavlin.recorder.window". `server` must outlive the tracker. A timer
    // started before is cancelled first.
    void start(WindowServer& server);
    // The latest usable frame, or the initial one before any.
    Rect currentFrame() const;
    // Asks the window server now, on the caller's thread, and keeps the
    // answer: for a capture that cuts the window out of pictures of the whole
    // screen, where a frame 50 ms old would show the wrong place. Outside a
    // start and stop, the current frame.
    Rect frameNow();
    // Cancels and clears the timer; once it returns no tick runs any more
    // and no query of frameNow is under way. Does nothing when there is no
    // timer.
    void stop();

private:
    // The frame lives apart from the tracker so that a tick, which holds it
    // only weakly, never keeps the tracker itself alive on the timer's queue.
    struct Frame {
        mutable std::mutex lock;
        Rect rect;
    };

    static void tick(const std::weak_ptr<Frame>& frame, uint32_t windowId, WindowServer& server);
    // A window collapsed to nothing (or gone) keeps its last usable frame.
    static void keep(Frame& frame, const std::optional<Rect>& bounds);

    uint32_t windowId_;
    std::mutex serverLock_;
    WindowServer* server_ = nullptr;  // serverLock_; while started
    std::shared_ptr<Frame> frame_;
    std::shared_ptr<dispatch::SerialQueue> queue_;
    std::shared_ptr<dispatch::TimerSource> timer_;
};

}  // namespace kavlin
