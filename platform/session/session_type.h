// Whether a program takes the screen and the windows from a Wayland
// session's compositor and portals, or from X11. A Wayland session is one
// with WAYLAND_DISPLAY set or XDG_SESSION_TYPE=wayland; X11 there sees only
// the X clients of Xwayland. KAVLIN_SCREEN_CAPTURE=x11 or =portal forces
// either, for every program alike.
#pragma once

namespace kavlin {

bool waylandSessionChosen();

}  // namespace kavlin
