/*
 * Lists the monitors RandR reports, or one area covering the whole root when it reports none.
 * displays() opens a connection for each call and closes it on return, while monitorAreas() works
 * on a connection the caller already has. DisplayAreaSource looks its monitor up again by the id
 * given here, so the way ids are made must stay the same from call to call.
 */
#include "platform/x11/x11_display_layout.h"

#include <X11/extensions/Xrandr.h>

#include "platform/x11/x11_connection.h"

namespace kavlin {

namespace x11 {

namespace {

// The monitor requests came with RandR 1.5: 1.4 is refused, 1.5 and 2.0 pass. The version is asked
// only once the extension is known to exist.
bool hasMonitors(::Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 5));
}

std::string atomName(::Display* display, Atom atom) {
    char* name = atom ? XGetAtomName(display, atom) : nullptr;
    std::string result = name ? name : "";
    if (name) XFree(name);
    return result;
}

}  // namespace

std::vector<DisplayArea> monitorAreas(::Display* display) {
    std::vector<DisplayArea> result;
    ::Window root = DefaultRootWindow(display);
    if (hasMonitors(display)) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& monitor = monitors[i];
            DisplayArea area;
            // Without an output, a name atom of 0x1A5 gives the id 0x800001A5.
            area.displayID = monitor.noutput > 0 ? static_cast<uint32_t>(monitor.outputs[0])
                                                 : (static_cast<uint32_t>(monitor.name) | kOutputlessMonitorBit);
            area.name = atomName(display, monitor.name);
            area.frame = Rect{double(monitor.x), double(monitor.y), double(monitor.width), double(monitor.height)};
            area.primary = monitor.primary;
            if (monitor.primary)
                result.insert(result.begin(), area);
            else
                result.push_back(area);
        }
        if (monitors) XRRFreeMonitors(monitors);
    }
    // DisplayAreaSource::checkMonitor() recognises this fallback by its root window id and then
    // checks only the screen's size.
    if (result.empty()) {
        int screen = DefaultScreen(display);
        DisplayArea whole;
        whole.displayID = static_cast<uint32_t>(root);
        whole.name = "X screen";
        whole.frame = Rect{0, 0, double(DisplayWidth(display, screen)), double(DisplayHeight(display, screen))};
        whole.primary = true;
        result.push_back(whole);
    }
    return result;
}

}  // namespace x11

std::vector<DisplayArea> X11DisplayLayout::displays() {
    auto connection = x11::Connection::open();
    // An empty list can only mean that the display did not open, since monitorAreas() returns at
    // least one area.
    if (!connection) return {};
    return x11::monitorAreas(connection->display());
}

std::string X11DisplayLayout::unavailableReason() { return x11::displayUnavailableMessage(); }

}  // namespace kavlin
