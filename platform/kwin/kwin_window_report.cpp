#include "platform/kwin/kwin_window_report.h"

#include <algorithm>

#include "platform/window_ids/window_ids.h"

namespace kavlin::kwin {

namespace {

std::optional<Rect> rectOf(const nlohmann::json& window, const char* key) {
    const auto rect = window.find(key);
    if (rect == window.end() || !rect->is_object()) return std::nullopt;
    return Rect{rect->value("x", 0.0), rect->value("y", 0.0), rect->value("width", 0.0), rect->value("height", 0.0)};
}

std::optional<uint32_t> idOf(const nlohmann::json& window) {
    // An X client keeps its X window id, as X11 numbers it.
    const int64_t xWindow = window.value("windowId", int64_t{0});
    if (xWindow > 0) return window_ids::xWindow(xWindow);
    return window_ids::kwinWindow(window.value("internalId", std::string()));
}

}  // namespace

std::vector<WindowInfo> reportedWindows(const nlohmann::json& report) {
    struct Found {
        WindowInfo info;
        int64_t stackingOrder;
    };
    std::vector<Found> found;
    if (!report.is_array()) return {};
    for (const nlohmann::json& window : report) {
        if (!window.is_object() || !window.value("ordinary", false)) continue;
        const std::optional<uint32_t> id = idOf(window);
        const std::optional<Rect> frame = rectOf(window, "frame");
        if (!id || !frame) continue;
        WindowInfo info;
        info.number = *id;
        info.ownerPID = window.value("pid", 0);
        info.name = window.value("caption", std::string());
        info.bounds = *frame;
        info.onScreen = window.value("shown", false);
        info.hasFocus = window.value("active", false);
        // A native Wayland client places its elements within its own
        // surface: the frame where the client draws its decoration (or
        // none), else the buffer inside KWin's decoration. X clients place
        // theirs on the screen.
        if (window.value("windowId", int64_t{0}) <= 0)
            info.content = window.value("noBorder", true) ? frame : rectOf(window, "buffer").value_or(*frame);
        found.push_back({std::move(info), window.value("stackingOrder", int64_t{0})});
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.info.onScreen != b.info.onScreen) return a.info.onScreen;
        return a.stackingOrder > b.stackingOrder;
    });
    std::vector<WindowInfo> windows;
    for (Found& window : found) windows.push_back(std::move(window.info));
    return windows;
}

}  // namespace kavlin::kwin
