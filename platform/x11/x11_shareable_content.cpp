#include "platform/x11/x11_shareable_content.h"

#include <algorithm>

#include "platform/x11/x11_capture_error.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_display_layout.h"
#include "platform/x11/x11_running_applications.h"
#include "platform/x11/x11_window_list.h"

namespace kavlin::x11 {

namespace {

// Desktop windows sit below every other layer.
constexpr int kBelowNormalLayers = 0;

// The RandR monitors in X pixels, which are their points too.
std::vector<Display> displays(::Display* display) {
    std::vector<Display> result;
    for (const DisplayArea& area : monitorAreas(display)) {
        int width = static_cast<int>(area.frame.width);
        int height = static_cast<int>(area.frame.height);
        result.push_back(Display{area.displayID, area.frame.x, area.frame.y, width, height, width, height});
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
