// The presses and releases of the mouse buttons as the compositor itself
// sees them, over every window, told by this project's part inside it (a
// GNOME Shell extension, a KWin effect) over the session bus. A program of
// a Wayland session learns of no other press from the compositor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "contracts/input/event_tap.h"

namespace kavlin::compositor_clicks {

struct ButtonChange {
    // The platform number: 0 left, 1 right, 2 middle, 3 and up the further
    // buttons.
    int64_t button = 0;
    bool pressed = false;
    // In the compositor's global logical coordinates.
    Point location;
    // The event's moment on CLOCK_MONOTONIC.
    int64_t microseconds = 0;
};

using Handler = std::function<void(const ButtonChange&)>;

// While it lives, the compositor's presses reach the handler, on a thread of
// the watch's own. Once it is destroyed the handler is not running and is
// never called again.
class Watch {
public:
    virtual ~Watch() = default;
};

// What asking the compositor for its presses gave: a watch, or where the
// compositor's part does not answer, what the person recording runs to turn
// it on; neither on a desktop that has no such part.
struct Answer {
    std::unique_ptr<Watch> watch;
    std::optional<std::string> howToTurnOn;
};

// On a GNOME or KDE session (XDG_CURRENT_DESKTOP), the watch of the
// compositor's part when it answers on the session bus.
Answer watchSessionClicks(Handler handler);

// The watch of whoever owns the interface's name on the session bus now;
// nothing when no one does or the owner refuses. Blocks for at most about
// two seconds.
std::unique_ptr<Watch> watchBusClicks(Handler handler);

}  // namespace kavlin::compositor_clicks
