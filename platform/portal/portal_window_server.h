// The window server of a recording through the ScreenCast portal. A window
// recorded through the portal is placed by its stream alone, at 0,0 of its
// own picture, and the portal tells no more: no window's bounds are given,
// so that the recording's window keeps that frame rather than following an
// X window of the same number on the whole screen. Everything else is X11's.
#pragma once

#include <memory>

#include "contracts/desktop/window_server.h"

namespace kavlin::portal {

class PortalWindowServer final : public WindowServer {
public:
    explicit PortalWindowServer(std::shared_ptr<WindowServer> x11) : x11_(std::move(x11)) {}

    std::optional<Rect> windowBounds(uint32_t) override { return std::nullopt; }
    std::vector<WindowInfo> onScreenWindows() override { return x11_->onScreenWindows(); }
    bool isOnScreen(uint32_t number) override { return x11_->isOnScreen(number); }
    std::vector<WindowInfo> stackedWindows() override { return x11_->stackedWindows(); }

private:
    const std::shared_ptr<WindowServer> x11_;
};

}  // namespace kavlin::portal
