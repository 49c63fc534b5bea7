#include "recorder/input/input_recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "dispatch/dispatch.h"

namespace kavlin {

namespace {

constexpr const char* kTapThread = "kavlin.recorder.input";

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// A width or height below 1, or not a number, counts as 1.
double extent(double length) { return length >= 1 ? length : 1; }

// The captured area holds its left and top edges but not its right and
// bottom ones, which belong to what lies beyond (the next monitor): a pixel
// at x = width is not the area's, and a press on the line between two
// displays is recorded over one of them only.
bool inUnitRange(double value) { return value >= 0 && value < 1; }

}  // namespace

InputRecorder::InputRecorder(InputRecorderSink sink, RecorderConfiguration configuration,
                             std::shared_ptr<WindowTracker> tracker, const InputPlatform& platform)
    : sink_(std::move(sink)),
      configuration_(std::move(configuration)),
      tracker_(std::move(tracker)),
      platform_(platform),
      shapes_(platform.cursors),
      lastMoveAt_(kMinusInfinity),
      lastX_(kMinusInfinity),
      lastY_(kMinusInfinity),
      lastTapEventAt_(kMinusInfinity) {}

// The tap calls back into this object; it must be dead before the object is.
InputRecorder::~InputRecorder() { stop(); }

bool InputRecorder::start() {
    if (!configuration_.captureInput) return false;
    std::shared_ptr<EventTap> tap =
        platform_.taps->createListenOnlyTap(kEventMask, [this](const TapEvent& event) { receive(event); });
    if (!tap) return false;
    {
        std::lock_guard lock(tapLock_);
        tap_ = tap;
    }
    auto enabled = std::make_shared<dispatch::Semaphore>(0);
    // The thread keeps the tap, not this object: stop() ends the tap, and
    // the thread ends with it, whether or not it got as far as running.
    dispatch::spawnThread(kTapThread, [tap, enabled, thread = tapThread_] {
        *thread = std::this_thread::get_id();
        tap->enable();
        enabled->signal();
        tap->run();
    }).detach();
    // A slow start does not fail: the tap delivers once its thread gets there.
    enabled->waitFor(std::chrono::seconds(2));
    return true;
}

std::optional<std::string> InputRecorder::unseenPresses() const {
    std::lock_guard lock(tapLock_);
    return tap_ ? tap_->unseenPresses() : std::nullopt;
}

void InputRecorder::stop() {
    std::shared_ptr<EventTap> tap;
    {
        std::lock_guard lock(tapLock_);
        tap.swap(tap_);
    }
    if (tap) tap->invalidate();
}

std::optional<InputRecorder::Position> InputRecorder::normalize(Point location) const {
    double x;
    double y;
    if (tracker_) {
        Rect frame = tracker_->currentFrame();
        x = (location.x - frame.x) / extent(frame.width);
        y = (location.y - frame.y) / extent(frame.height);
    } else {
        // The set-up gives the recorded display's own bounds when the host
        // leaves them out; a unit square stands in only for a caller that
        // gives neither.
        Rect bounds = configuration_.displayBounds.value_or(Rect{0, 0, 1, 1});
        if (const auto& crop = configuration_.cropRect) {
            // The crop rectangle is relative to the display's origin.
            x = (location.x - bounds.x - crop->x) / extent(crop->width);
            y = (location.y - bounds.y - crop->y) / extent(crop->height);
        } else {
            x = (location.x - bounds.x) / extent(bounds.width);
            y = (location.y - bounds.y) / extent(bounds.height);
        }
    }
    if (!inUnitRange(x) || !inUnitRange(y)) return std::nullopt;
    return Position{x, y};
}

void InputRecorder::receive(const TapEvent& event) {
    dispatch::assertOnThread(*tapThread_, kTapThread, "InputRecorder::receive");
    std::optional<double> now = sink_.eventTimeMs();
    if (!now) return;
    // The event's own moment: the tap may deliver it some time after it
    // happened.
    double t = *now - event.ageMs;
    {
        std::lock_guard lock(filterLock_);
        if (t < resumedAt_) return;
        // Ages are known to the millisecond only, so events delivered
        // together could come out a hair out of order; keep them in order.
        t = std::max(t, lastTapEventAt_);
        lastTapEventAt_ = t;
    }
    std::optional<Position> position = normalize(event.location);
    if (!position) return;

    switch (event.type) {
    case TapEventType::mouseMoved:
    case TapEventType::leftMouseDragged:
    case TapEventType::rightMouseDragged:
    case TapEventType::otherMouseDragged: recordMovement(t, *position); return;
    case TapEventType::leftMouseDown: recordButton(t, *position, true, eventsFileButton(kLeftButton)); return;
    case TapEventType::rightMouseDown: recordButton(t, *position, true, eventsFileButton(kRightButton)); return;
    case TapEventType::otherMouseDown: recordButton(t, *position, true, eventsFileButton(event.buttonNumber)); return;
    case TapEventType::leftMouseUp: recordButton(t, *position, false, eventsFileButton(kLeftButton)); return;
    case TapEventType::rightMouseUp: recordButton(t, *position, false, eventsFileButton(kRightButton)); return;
    case TapEventType::otherMouseUp: recordButton(t, *position, false, eventsFileButton(event.buttonNumber)); return;
    case TapEventType::tapDisabled: break;
    }
    // Only notices about the tap itself get here; they are kept as a
    // release of the left button, so a host sees no button held forever.
    recordButton(t, *position, false, eventsFileButton(kLeftButton));
}

void InputRecorder::recordMovement(double t, Position position) {
    {
        std::lock_guard lock(filterLock_);
        double dt = t - lastMoveAt_;
        double distance = std::hypot(position.x - lastX_, position.y - lastY_);
        if (dt < kMinMoveIntervalMs && distance < kMinMoveDistance) return;
        lastMoveAt_ = t;
        lastX_ = position.x;
        lastY_ = position.y;
    }
    sink_.appendCursor(CursorSample{t, position.x, position.y, shapes_.current(t)});
}

void InputRecorder::recordButton(double t, Position position, bool press, int64_t button) {
    sink_.appendCursor(CursorSample{t, position.x, position.y, shapes_.current(t)});
    if (press)
        sink_.appendEvent(InputEvent{"click", "mouseDown", t, position.x, position.y, button});
    else
        sink_.appendEvent(InputEvent{"mouseUp", "mouseUp", t, position.x, position.y, button});
}

void InputRecorder::captureCurrent() {
    dispatch::assertOnQueue(dispatch::mainQueue(), "InputRecorder::captureCurrent");
    std::optional<double> t = sink_.eventTimeMs();
    if (!t) return;
    {
        // The first start is time 0 itself; taking the later moment of this
        // call instead would lose what happened while the writer started.
        std::lock_guard lock(filterLock_);
        if (resumedBefore_) resumedAt_ = *t;
        resumedBefore_ = true;
    }
    std::optional<Point> location = platform_.pointer->currentLocation();
    if (!location) return;
    std::optional<Position> position = normalize(*location);
    if (!position) return;
    {
        std::lock_guard lock(filterLock_);
        lastMoveAt_ = *t;
        lastX_ = position->x;
        lastY_ = position->y;
    }
    sink_.appendCursor(CursorSample{*t, position->x, position->y, shapes_.current(*t)});
}

}  // namespace kavlin
