// The windows of a Wayland desktop that tells an ordinary program none of
// its own (GNOME 43 keeps its window list to its portals, KWin to scripts):
// the X clients' windows from X11, whose places Xwayland knows, and the
// frames that the other applications show on the accessibility bus, with
// their names and sizes but no places. Frames come in focus order as far as
// the applications tell: active ones first.
#pragma once

#include <memory>

#include "contracts/desktop/window_server.h"

namespace kavlin {

class AtspiWindowServer final : public WindowServer {
public:
    // `shellProcess` is the compositor's: its windows are the desktop's. A
    // Wayland client tells its frame's size in its own units, which are
    // `clientUnitPoints` points each (see mutter::clientUnitPoints).
    AtspiWindowServer(std::unique_ptr<WindowServer> xWindows, int32_t shellProcess, double clientUnitPoints = 1);

    std::optional<Rect> windowBounds(uint32_t number) override;
    std::optional<WindowInfo> window(uint32_t number) override;
    std::vector<WindowInfo> onScreenWindows() override;
    // What lies at a point is known only while no frame without a place
    // shows: one of them might lie over any X window.
    std::vector<WindowInfo> stackedWindows() override;

private:
    // The showing frames of the applications that have no X window.
    std::vector<WindowInfo> frames(const std::vector<WindowInfo>& xWindows);

    std::unique_ptr<WindowServer> xWindows_;
    int32_t shellProcess_;
    double clientUnitPoints_;
    bool joined_ = false;
    bool tried_ = false;
};

}  // namespace kavlin
