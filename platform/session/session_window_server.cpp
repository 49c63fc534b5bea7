/*
 * Picks a window server by trying the most specific first: a null from sway leads on to KWin, and
 * a null from KWin to the accessibility bus combined with X11.
 */
#include "platform/session/session_window_server.h"

#include "platform/atspi/atspi_window_server.h"
#include "platform/kwin/kwin_window_server.h"
#include "platform/session/compositor_process.h"
#include "platform/session/session_type.h"
#include "platform/sway/sway_window_server.h"
#include "platform/x11/x11_window_server.h"

namespace kavlin {

std::unique_ptr<WindowServer> sessionWindowServer() {
    if (!waylandSessionChosen()) return std::make_unique<X11WindowServer>();
    if (auto sway = SwayWindowServer::ofSession()) return sway;
    if (auto kwin = KwinWindowServer::ofSession()) return kwin;
    // The compositor's process id may be 0 here, when its socket gave no answer.
    return std::make_unique<AtspiWindowServer>(std::make_unique<X11WindowServer>(), compositorProcess());
}

}  // namespace kavlin
