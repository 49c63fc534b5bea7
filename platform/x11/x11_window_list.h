// The top-level client windows of an X display, the X11 counterpart of a
// window list: with a window manager its stacking list of clients (whose
// frames are the root's children), without one the root's viewable children.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recorder/media/platform/geometry.h"

namespace kavlin::x11 {

struct ClientWindow {
    ::Window id = 0;
    int32_t processID = 0;  // 0 when the window does not tell
    std::string name;
    Rect bounds;  // root coordinates
    int layer = 0;
    bool viewable = false;
};

// Front to back. Windows that vanish while they are read are left out.
std::vector<ClientWindow> clientWindows(::Display* display);

// Where a window's inside is, in root coordinates; nothing when no window has
// that id.
std::optional<Rect> windowBounds(::Display* display, ::Window window);

// The root's child that holds `window` (its frame under a window manager, the
// window itself without one); nothing when the window does not exist.
std::optional<::Window> topLevelAncestor(::Display* display, ::Window window);

}  // namespace kavlin::x11
