// The window server's answers on X11: a window's bounds by its id, and the
// on-screen top-level client windows front to back.
#pragma once

#include <memory>

#include "common/window_server.h"

namespace kavlin {

namespace x11 {
class Connection;
}

class X11WindowServer final : public WindowServer {
public:
    // Without an X display every window is unknown and the list is empty.
    X11WindowServer();
    ~X11WindowServer() override;

    std::optional<Rect> windowBounds(uint32_t number) override;
    std::vector<WindowInfo> onScreenWindows() override;
    bool isOnScreen(uint32_t number) override;

    // What shows at each point of the screen, front to back: the on-screen
    // windows and the menus, lists and tool tips that pop up over them, on
    // the layer popUpLayer (where other systems' window lists put pop-up
    // menus too). Bounds are the area each covers, its window manager's
    // frame included: a point on a title bar is on no window beneath.
    std::vector<WindowInfo> stackedWindows();
    static constexpr int popUpLayer = 101;

private:
    std::unique_ptr<x11::Connection> connection_;
};

}  // namespace kavlin
