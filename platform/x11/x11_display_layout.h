// The monitors of an X server as RandR lays them out. A point is the X
// pixel: the one space in which the server places every window and the
// pointer, for every client alike. The toolkit scale a session announces
// (Xft.dpi, GDK_SCALE, QT_SCALE_FACTOR) is a hint each client reads or
// ignores on its own, and it moves no window and no pointer position, so a
// host mapping X coordinates onto a movie needs none: every scale here is 1.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "contracts/desktop/display_layout.h"

namespace kavlin {

namespace x11 {

// A monitor made without an output (xrandr --setmonitor NAME GEOMETRY none)
// is known by its name's atom, with this bit set so that it can never be
// taken for an output id (X ids and atoms have their top three bits clear).
constexpr uint32_t kOutputlessMonitorBit = 0x80000000u;

// The RandR monitors (1.5 or later), primary first, each with the id of its
// first output; the whole root, with the root window's id, when RandR has
// none.
std::vector<DisplayArea> monitorAreas(::Display* display);

}  // namespace x11

class X11DisplayLayout final : public DisplayLayout {
public:
    std::vector<DisplayArea> displays() override;
    std::string unavailableReason() override;
};

}  // namespace kavlin
