// A window server whose windows the test sets.
#pragma once

#include <map>
#include <mutex>

#include "contracts/desktop/window_server.h"

namespace kavlin::scripted {

class ScriptedWindowServer final : public WindowServer {
public:
    std::optional<Rect> windowBounds(uint32_t number) override;
    std::optional<WindowInfo> window(uint32_t number) override;
    std::vector<WindowInfo> onScreenWindows() override;
    // The on-screen windows: scripts set no pop-ups.
    std::vector<WindowInfo> stackedWindows() override { return onScreenWindows(); }

    // Front to back.
    void setWindows(std::vector<WindowInfo> windows);
    void moveWindow(uint32_t number, Rect bounds);
    void removeWindow(uint32_t number);
    int boundsQueries();

private:
    std::mutex mutex_;
    std::vector<WindowInfo> windows_;
    int boundsQueries_ = 0;
};

}  // namespace kavlin::scripted
