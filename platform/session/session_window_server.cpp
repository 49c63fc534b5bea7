#include "platform/session/session_window_server.h"

#include "platform/atspi/atspi_window_server.h"
#include "platform/kwin/kwin_window_server.h"
#include "platform/mutter/mutter_display_layout.h"
#include "platform/session/compositor_process.h"
#include "platform/session/session_type.h"
#include "platform/sway/sway_window_server.h"
#include "platform/x11/x11_window_server.h"

namespace kavlin {

std::unique_ptr<WindowServer> sessionWindowServer() {
    if (!waylandSessionChosen()) return std::make_unique<X11WindowServer>();
    if (auto sway = SwayWindowServer::ofSession()) return sway;
    if (auto kwin = KwinWindowServer::ofSession()) return kwin;
    // GNOME's physical layout places windows in pixels, while its Wayland
    // clients tell their sizes in their own units.
    const std::unique_ptr<MutterDisplayLayout> mutter = MutterDisplayLayout::connect();
    return std::make_unique<AtspiWindowServer>(std::make_unique<X11WindowServer>(), compositorProcess(),
                                               mutter ? mutter->clientUnitPoints() : 1);
}

}  // namespace kavlin
