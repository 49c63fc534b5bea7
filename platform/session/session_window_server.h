// The window server of the session a program runs in: X11 on an X11 session;
// on a Wayland session the compositor's own where it tells an ordinary
// program its windows (sway, through its IPC socket; KWin, through a script
// loaded into it), else the X clients
// from X11 and the other applications' frames from the accessibility bus.
// Every window server here numbers its windows as platform/window_ids says.
#pragma once

#include <memory>

#include "contracts/desktop/window_server.h"

namespace kavlin {

std::unique_ptr<WindowServer> sessionWindowServer();

}  // namespace kavlin
