#include "platform/portal/screen_capture_choice.h"

#include <cstdlib>
#include <string>

#include "platform/portal/portal_screen_capture.h"
#include "platform/x11/x11_screen_capture.h"

namespace kavlin {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::shared_ptr<ScreenCaptureService> chooseScreenCaptureService() {
    std::string forced = environment("KAVLIN_SCREEN_CAPTURE");
    std::string wayland = environment("WAYLAND_DISPLAY");
    bool waylandSession = !wayland.empty() || environment("XDG_SESSION_TYPE") == "wayland";
    // On a Wayland session a portal that does not answer is reported as such
    // rather than replaced by X11, which would record black where the
    // Wayland clients are.
    if (forced == "portal" || (forced != "x11" && waylandSession))
        return std::make_shared<portal::PortalScreenCaptureService>(wayland);
    return std::make_shared<X11ScreenCaptureService>();
}

}  // namespace kavlin
