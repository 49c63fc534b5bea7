// What the window server tells about windows and the applications that own
// them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.h"

namespace kavlin {

struct WindowInfo {
    uint32_t number = 0;
    int32_t ownerPID = 0;  // 0 when unknown
    std::string ownerName;
    std::string name;
    Rect bounds;    // global points
    int layer = 0;  // 0: a normal top-level window; popUpLayer: a menu, list or tool tip over them
    bool onScreen = false;
    // False where the desktop tells a window's size but not where it is:
    // the x and y of bounds then mean nothing.
    bool positionKnown = true;
    // Where the window's content lies on the screen, for a client that knows
    // its elements' places only relative to its own content (a native
    // Wayland client); unset when its elements' screen coordinates are right.
    std::optional<Rect> content{};
    // The desktop's keyboard focus is in this window; false also where the
    // desktop does not tell.
    bool hasFocus = false;

    static constexpr int popUpLayer = 101;
};

class WindowServer {
public:
    virtual ~WindowServer() = default;
    // Bounds of one window by number; nothing when no such window exists.
    virtual std::optional<Rect> windowBounds(uint32_t number) = 0;
    // One window by number, on screen or not; nothing when no such window
    // exists. A window server whose windows may lack a position says so here.
    virtual std::optional<WindowInfo> window(uint32_t number) {
        const std::optional<Rect> bounds = windowBounds(number);
        if (!bounds) return std::nullopt;
        WindowInfo info;
        info.number = number;
        info.bounds = *bounds;
        info.onScreen = isOnScreen(number);
        return info;
    }
    // The on-screen windows, front to back.
    virtual std::vector<WindowInfo> onScreenWindows() = 0;
    // Whether one window is among the on-screen windows. A window server
    // that can tell without describing every window answers faster.
    virtual bool isOnScreen(uint32_t number) {
        const std::vector<WindowInfo> windows = onScreenWindows();
        return std::any_of(windows.begin(), windows.end(),
                           [number](const WindowInfo& window) { return window.number == number && window.onScreen; });
    }
    // What shows at each point of the screen, front to back: the on-screen
    // windows and the menus, lists and tool tips that pop up over them (on
    // WindowInfo::popUpLayer). Bounds are the area each covers, a window
    // manager's frame included: a point on a title bar is on no window beneath.
    virtual std::vector<WindowInfo> stackedWindows() = 0;
    // Why no window at all can be known (the window server cannot be
    // reached); nothing while it can be asked.
    virtual std::optional<std::string> unavailableReason() { return std::nullopt; }
};

}  // namespace kavlin
