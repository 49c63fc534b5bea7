// A listen-only tap on the pointer events of the whole session. The tap is
// made on one thread and serviced on another: the servicing thread enables
// it and runs it, and the callback is called there for every event the mask
// admits. Nothing is ever altered or swallowed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kavlin {

// Global screen points: origin at the top-left of the root window, y down.
struct Point {
    double x = 0;
    double y = 0;

    bool operator==(const Point&) const = default;
};

// Pointer event types by their platform numbers; a mask has bit 1 << type
// for each type it admits.
enum class TapEventType : uint32_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
    // Sent about the tap itself when the platform stopped delivering to it.
    tapDisabled = 0xFFFFFFFE,
};

using TapEventMask = uint64_t;

// The platform numbers of the buttons; further buttons count on from 3.
inline constexpr int64_t kLeftButton = 0;
inline constexpr int64_t kRightButton = 1;
inline constexpr int64_t kMiddleButton = 2;

struct TapEvent {
    TapEventType type = TapEventType::mouseMoved;
    Point location;
    // The platform number of the button pressed, released or held.
    int64_t buttonNumber = kLeftButton;
    // How long before its delivery the event happened, in milliseconds, as
    // far as the platform knows (0 when it does not). Events can reach the
    // tap in batches, some time after they happened.
    double ageMs = 0;
};

class EventTap {
public:
    using Callback = std::function<void(const TapEvent&)>;

    virtual ~EventTap() = default;
    // On the servicing thread, before run(): from here on events are kept
    // for delivery.
    virtual void enable() = 0;
    // Delivers events to the callback on the calling thread until
    // invalidate(); returns at once when the tap was invalidated before.
    virtual void run() = 0;
    // From any thread other than the servicing one: once this returns, the
    // callback is not running and is never called again, and run() returns
    // soon after. Calling it again does nothing.
    virtual void invalidate() = 0;
    // Nothing when the tap sees the presses over every window; otherwise
    // which it misses, in a sentence for the person recording.
    virtual std::optional<std::string> unseenPresses() const { return std::nullopt; }
};

class EventTapService {
public:
    virtual ~EventTapService() = default;
    // Nothing when the platform refuses the tap.
    virtual std::shared_ptr<EventTap> createListenOnlyTap(TapEventMask mask, EventTap::Callback callback) = 0;
};

}  // namespace kavlin
