/*
 * Looks up one RandR output by its id over a connection opened for this call alone, and reads the
 * size from the CRTC that drives it. Each failed step ends in an empty result.
 */
#include "platform/x11/x11_display_modes.h"

#include <X11/extensions/Xrandr.h>

#include "platform/x11/x11_connection.h"

namespace kavlin {

std::optional<screenrec::DisplayMode> X11DisplayModes::currentMode(uint32_t displayID) {
    auto connection = x11::Connection::open();
    if (!connection) return std::nullopt;
    ::Display* display = connection->display();
    int eventBase = 0;
    int errorBase = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase)) return std::nullopt;
    // Returns the configuration the server already holds, without making it probe the outputs
    // again.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, connection->root());
    if (!resources) return std::nullopt;
    std::optional<screenrec::DisplayMode> mode;
    for (int i = 0; i < resources->noutput && !mode; ++i) {
        if (resources->outputs[i] != displayID) continue;
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        // An output that is switched off has CRTC 0, so mode stays empty. Each info structure is
        // freed separately from the resources.
        if (output && output->crtc) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
                if (crtc->mode)
                    mode = screenrec::DisplayMode{static_cast<int>(crtc->width), static_cast<int>(crtc->width)};
                XRRFreeCrtcInfo(crtc);
            }
        }
        if (output) XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return mode;
}

}  // namespace kavlin
