// The top-level client windows of an X display, the X11 counterpart of a
// window list: with a window manager its stacking list of clients (whose
// frames are the root's children), without one the root's viewable children.
//
// Each step sends its requests for every window before it waits for the
// first reply, so a listing costs a few round trips whatever the number of
// windows.
#pragma once

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "platform/x11/x11_connection.h"

namespace kavlin::x11 {

struct ClientWindow {
    ::Window id = 0;
    int32_t processID = 0;  // 0 when the window does not tell
    std::string name;
    std::string gtkApplicationID;  // empty when the window names none
    Rect bounds;                   // root coordinates
    int layer = 0;
    bool viewable = false;
    // Override-redirect: a menu, list or tool tip that no window manager
    // manages.
    bool popUp = false;
};

// Front to back. Windows that vanish while they are read are left out.
std::vector<ClientWindow> clientWindows(Connection& connection);

// Every window that shows, front to back as the X server stacks them: the
// client windows and the pop-ups, each with the area it covers on screen
// (its window manager's frame included). The window manager's list is not
// asked: pop-ups are not in it.
std::vector<ClientWindow> stackedWindows(Connection& connection);

// Whether `window` is one of the viewable client windows, without reading
// the others' properties.
bool isViewableClient(Connection& connection, xcb_window_t window);

// Where a window's inside is, in root coordinates; nothing when no window has
// that id.
std::optional<Rect> windowBounds(Connection& connection, xcb_window_t window);

}  // namespace kavlin::x11
