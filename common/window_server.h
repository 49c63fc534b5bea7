// What the window server tells about windows and the applications that own
// them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recorder/media/platform/geometry.h"

namespace kavlin {

struct WindowInfo {
    uint32_t number = 0;
    int32_t ownerPID = 0;  // 0 when unknown
    std::string ownerName;
    std::string name;
    Rect bounds;  // global points
    int layer = 0;  // 0: a normal top-level window
    bool onScreen = false;
};

class WindowServer {
public:
    virtual ~WindowServer() = default;
    // Bounds of one window by number; nothing when no such window exists.
    virtual std::optional<Rect> windowBounds(uint32_t number) = 0;
    // The on-screen windows, front to back.
    virtual std::vector<WindowInfo> onScreenWindows() = 0;
    // Whether one window is among the on-screen windows. A window server
    // that can tell without describing every window answers faster.
    virtual bool isOnScreen(uint32_t number) {
        const std::vector<WindowInfo> windows = onScreenWindows();
        return std::any_of(windows.begin(), windows.end(),
                           [number](const WindowInfo& window) { return window.number == number && window.onScreen; });
    }
};

// The application behind a process, one definition for every program: its
// display name (the accessibility application name when it has one, else the
// executable's name) and its application id (the desktop or GTK application
// id, else the executable's name).
struct RunningApplication {
    int32_t processID = 0;
    std::string name;
    std::string applicationID;
};

}  // namespace kavlin

namespace kavlin {

class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // Nothing when no process has that id.
    virtual std::optional<RunningApplication> application(int32_t processID) = 0;
};

}  // namespace kavlin
