#include "platform/portal/screen_capture_choice.h"

#include <cstdlib>
#include <string>

#include "platform/portal/portal_input_platform.h"
#include "platform/portal/portal_screen_capture.h"
#include "platform/portal/portal_window_server.h"
#include "platform/session/session_type.h"
#include "platform/x11/input_platform.h"
#include "platform/x11/x11_screen_capture.h"
#include "platform/x11/x11_window_server.h"

namespace kavlin {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// True when the portal is to be used. On a Wayland session a portal that
// does not answer is reported as such rather than replaced by X11, which
// would record black where the Wayland clients are.
bool portalChosen() { return waylandSessionChosen(); }

}  // namespace

std::shared_ptr<ScreenCaptureService> chooseScreenCaptureService() {
    if (!portalChosen()) return std::make_shared<X11ScreenCaptureService>();
    return std::make_shared<portal::PortalScreenCaptureService>(environment("WAYLAND_DISPLAY"),
                                                                std::make_shared<portal::PortalPointer>());
}

ScreenCapture chooseScreenCapture(std::optional<uint32_t> windowId) {
    auto x11Windows = std::make_shared<X11WindowServer>();
    if (!portalChosen())
        return ScreenCapture{std::make_shared<X11ScreenCaptureService>(), makeX11InputPlatform(), x11Windows};
    auto pointer = std::make_shared<portal::PortalPointer>();
    return ScreenCapture{
        std::make_shared<portal::PortalScreenCaptureService>(environment("WAYLAND_DISPLAY"), pointer, windowId),
        portal::makePortalInputPlatform(pointer, makeX11InputPlatform()),
        std::make_shared<portal::PortalWindowServer>(x11Windows)};
}

}  // namespace kavlin
