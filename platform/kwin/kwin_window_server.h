// The window server of a KDE Plasma session: KWin's windows, Wayland and X
// clients alike. KWin tells them only to a script loaded into it, so each
// question loads one (org.kde.kwin.Scripting), runs it, and takes the list
// it sends back to this program's own bus name, then unloads it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "contracts/desktop/window_server.h"

namespace kavlin {

class KwinWindowServer final : public WindowServer {
public:
    // Null unless this is a KDE session (XDG_CURRENT_DESKTOP names KDE, or
    // KWin is on the session bus) whose bus can be reached.
    static std::unique_ptr<KwinWindowServer> ofSession();

    std::optional<Rect> windowBounds(uint32_t number) override;
    std::optional<WindowInfo> window(uint32_t number) override;
    std::vector<WindowInfo> onScreenWindows() override;
    // KWin's pop-ups are no windows of its list: the windows alone.
    std::vector<WindowInfo> stackedWindows() override { return onScreenWindows(); }

private:
    KwinWindowServer() = default;
    // Every ordinary window, shown or not, front to back, with its owner's
    // name; none when KWin does not answer.
    std::vector<WindowInfo> windows();
    // The script's JSON text, or nothing (said on standard error).
    std::optional<std::string> askKwin();

    // One script at a time.
    std::mutex mutex_;
    int scripts_ = 0;
};

}  // namespace kavlin
