// The window server's answers on X11: a window's bounds by its id, and the
// on-screen top-level client windows front to back.
#pragma once

#include <memory>

#include "contracts/desktop/window_server.h"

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

    std::vector<WindowInfo> stackedWindows() override;
    std::optional<std::string> unavailableReason() override;

private:
    std::unique_ptr<x11::Connection> connection_;
};

}  // namespace kavlin
