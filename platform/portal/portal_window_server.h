// The window server of a recording through the ScreenCast portal. A window
// recorded through the portal is placed by its stream alone, at 0,0 of its
// own picture, at the size its stream last showed it: that is its bounds,
// whatever its number, so that the recording's window follows it rather than
// an X window of the same number on the whole screen. Everything else is
// X11's.
#pragma once

#include <memory>

#include "contracts/desktop/window_server.h"
#include "platform/portal/portal_pointer.h"

namespace kavlin::portal {

class PortalWindowServer final : public WindowServer {
public:
    PortalWindowServer(std::shared_ptr<WindowServer> x11, std::shared_ptr<const PortalPointer> stream)
        : x11_(std::move(x11)), stream_(std::move(stream)) {}

    std::optional<Rect> windowBounds(uint32_t) override { return stream_->windowFrame(); }
    std::vector<WindowInfo> onScreenWindows() override { return x11_->onScreenWindows(); }
    bool isOnScreen(uint32_t number) override { return x11_->isOnScreen(number); }
    std::vector<WindowInfo> stackedWindows() override { return x11_->stackedWindows(); }

private:
    const std::shared_ptr<WindowServer> x11_;
    const std::shared_ptr<const PortalPointer> stream_;
};

}  // namespace kavlin::portal
