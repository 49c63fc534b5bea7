#include "platform/x11/x11_shareable_content.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "platform/x11/x11_capture_error.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_running_applications.h"
#include "platform/x11/x11_window_list.h"

namespace kavlin::x11 {

namespace {

// Desktop windows sit below every other layer.
constexpr int kBelowNormalLayers = 0;

// The RandR monitors, primary first; the whole root when RandR has none
// (its id is then the root window's).
std::vector<Display> displays(::Display* display) {
    std::vector<Display> result;
    ::Window root = DefaultRootWindow(display);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& monitor = monitors[i];
            // A monitor made by the user (xrandr --setmonitor) may have no
            // output: its name atom identifies it then.
            uint32_t id =
                monitor.noutput > 0 ? static_cast<uint32_t>(monitor.outputs[0]) : static_cast<uint32_t>(monitor.name);
            Display entry{id, static_cast<double>(monitor.x), static_cast<double>(monitor.y), monitor.width,
                          monitor.height};
            if (monitor.primary)
                result.insert(result.begin(), entry);
            else
                result.push_back(entry);
        }
        if (monitors) XRRFreeMonitors(monitors);
    }
    if (result.empty()) {
        int screen = DefaultScreen(display);
        result.push_back(
            Display{static_cast<uint32_t>(root), 0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
    }
    return result;
}

}  // namespace

std::optional<ShareableContent> queryShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                                      Error& error) {
    auto connection = Connection::open();
    if (!connection) {
        error = captureError(CaptureErrorCode::DisplayUnavailable, displayUnavailableMessage());
        return std::nullopt;
    }
    ::Display* display = connection->display();
    ShareableContent content;
    content.displays = displays(display);

    std::vector<ClientWindow> windows = clientWindows(*connection);
    for (const ClientWindow& window : windows) {
        if (onScreenWindowsOnly && !window.viewable) continue;
        if (excludeDesktopWindows && window.layer < kBelowNormalLayers) continue;
        content.windows.push_back(Window{static_cast<uint32_t>(window.id), window.bounds, window.processID});
    }
    // Every process with a top-level window, shown or not, so that an
    // application can be left out even while its windows are hidden.
    for (const ClientWindow& window : windows) {
        if (window.processID <= 0) continue;
        bool known = std::any_of(content.applications.begin(), content.applications.end(),
                                 [&](const Application& a) { return a.processID == window.processID; });
        if (known) continue;
        if (auto application = runningApplication(windows, window.processID))
            content.applications.push_back(Application{window.processID, application->applicationID});
    }
    return content;
}

}  // namespace kavlin::x11
