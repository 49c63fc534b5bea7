// Watches the mouse while a recording runs and turns what it sees into the
// records of the events file: cursor samples for movement, button events for
// presses and releases, all on the recording's timeline and in fractions of
// the captured area.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "recorder/configuration.h"
#include "recorder/input/cursor_shapes.h"
#include "recorder/input/events_document.h"
#include "contracts/input/input_platform.h"
#include "recorder/input/window_tracker.h"

namespace kavlin {

// How the input recorder reaches the recording. The recording fills these
// with weak captures of itself, so the input recorder never keeps it alive.
struct InputRecorderSink {
    // The present recording time in milliseconds; nothing while the
    // recording is not active.
    std::function<std::optional<double>()> eventTimeMs;
    std::function<void(const CursorSample&)> appendCursor;
    std::function<void(const InputEvent&)> appendEvent;
};

class InputRecorder {
public:
    // Movements closer than this in both time and distance to the last one
    // kept are dropped.
    static constexpr double kMinMoveIntervalMs = 1000.0 / 60.0;
    static constexpr double kMinMoveDistance = 0.0005;
    static constexpr TapEventMask kEventMask = 0x0E0000FE;

    // Every service of `platform` must be present. `tracker` is given only
    // when one window is recorded.
    InputRecorder(InputRecorderSink sink, RecorderConfiguration configuration, std::shared_ptr<WindowTracker> tracker,
                  const InputPlatform& platform);
    ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    // True when the tap runs on its thread "kavlin.recorder.input"; false
    // when input capture is off or the platform refused the tap.
    bool start();
    // Once started: nothing when the tap sees the presses over every window,
    // else which it misses.
    std::optional<std::string> unseenPresses() const;
    // Records the pointer's present position; called on every resume.
    void captureCurrent();
    // Ends the tap and its thread. Must not be called while holding a lock
    // that the sink takes, since it waits for an event in hand. Calling it
    // again does nothing.
    void stop();

private:
    struct Position {
        double x;
        double y;
    };

    void receive(const TapEvent& event);
    std::optional<Position> normalize(Point location) const;
    void recordMovement(double t, Position position);
    void recordButton(double t, Position position, bool press, int64_t button);

    InputRecorderSink sink_;
    const RecorderConfiguration configuration_;
    const std::shared_ptr<WindowTracker> tracker_;
    const InputPlatform platform_;
    CursorShapes shapes_;

    mutable std::mutex tapLock_;
    std::shared_ptr<EventTap> tap_;
    // The thread that runs the tap, once it has begun.
    const std::shared_ptr<std::atomic<std::thread::id>> tapThread_ = std::make_shared<std::atomic<std::thread::id>>();

    // Shared by the tap thread and the resume path; held only to read and
    // write these few numbers.
    std::mutex filterLock_;
    double lastMoveAt_;
    double lastX_;
    double lastY_;
    // Recording time of the latest resume: an event that reaches the tap
    // late but happened before it, while the recording was not active, is
    // not recorded.
    double resumedAt_ = 0;
    bool resumedBefore_ = false;
    // The time given to the last event of the tap.
    double lastTapEventAt_;
};

}  // namespace kavlin
