#include "platform/x11/x11_display_area_source.h"

#include <X11/extensions/Xrandr.h>

#include <cstring>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_display_layout.h"
#include "platform/x11/x11_visible_region.h"

namespace kavlin::x11 {

namespace {

std::optional<DisplayArea> monitorOf(::Display* display, uint32_t displayID) {
    for (const DisplayArea& monitor : monitorAreas(display))
        if (monitor.displayID == displayID) return monitor;
    return std::nullopt;
}

}  // namespace

std::unique_ptr<DisplayAreaSource> DisplayAreaSource::create(::Display* display, PixelRect area, uint32_t displayID,
                                                             std::vector<::Window> excludedWindows,
                                                             std::string& error) {
    int damageErrorBase = 0;
    int fixesEventBase = 0;
    int fixesErrorBase = 0;
    std::unique_ptr<DisplayAreaSource> source(
        new DisplayAreaSource(display, area, displayID, std::move(excludedWindows)));
    if (!XDamageQueryExtension(display, &source->damageEventBase_, &damageErrorBase) ||
        !XFixesQueryExtension(display, &fixesEventBase, &fixesErrorBase)) {
        error = "The X server has no DAMAGE or XFIXES extension";
        return nullptr;
    }
    // One event each time the damage goes from nothing to something; the
    // grab empties it again.
    ErrorTrap trap(display);
    source->damage_ = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
    source->changes_ = XFixesCreateRegion(display, nullptr, 0);
    if (trap.failed()) {
        error = "The X server cannot report changes of the screen";
        return nullptr;
    }
    // A server without RandR has one screen of a fixed size: nothing to
    // watch. Otherwise the monitor is known by the name it had at the start,
    // for the person to recognise.
    int randrErrorBase = 0;
    if (XRRQueryExtension(display, &source->randrEventBase_, &randrErrorBase)) {
        XRRSelectInput(display, DefaultRootWindow(display), RRScreenChangeNotifyMask);
        if (std::optional<DisplayArea> monitor = monitorOf(display, displayID)) source->monitorName_ = monitor->name;
    } else {
        source->randrEventBase_ = -1;
    }
    return source;
}

std::optional<int64_t> DisplayAreaSource::lookInterval() const {
    if (randrEventBase_ < 0 || gone_) return std::nullopt;
    return 500'000'000;
}

void DisplayAreaSource::checkMonitor() {
    if (gone_) return;
    ::Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    XGetGeometry(display_, DefaultRootWindow(display_), &root, &x, &y, &width, &height, &border, &depth);
    std::string named = "The display " + std::to_string(displayID_) +
                        (monitorName_.empty() ? std::string() : " (" + monitorName_ + ")");
    const char* after = "; its last picture stays in the movie until the recording is stopped";
    if (area_.x + area_.width > static_cast<int>(width) || area_.y + area_.height > static_cast<int>(height)) {
        gone_ = named + " went away, since the screen shrank to " + std::to_string(width) + "x" +
                std::to_string(height) + " pixels and no longer holds what was recorded" + after;
        return;
    }
    // The whole screen, when RandR has no monitors, stays while it keeps its
    // size.
    if (displayID_ == static_cast<uint32_t>(DefaultRootWindow(display_))) return;
    if (!monitorOf(display_, displayID_))
        gone_ = named + " went away, since the X server no longer has that monitor" + after;
}

DisplayAreaSource::~DisplayAreaSource() {
    if (changes_) XFixesDestroyRegion(display_, changes_);
    if (damage_) XDamageDestroy(display_, damage_);
}

bool DisplayAreaSource::handleEvent(const XEvent& event) {
    if (randrEventBase_ >= 0 && event.type == randrEventBase_ + RRScreenChangeNotify) {
        XRRUpdateConfiguration(const_cast<XEvent*>(&event));
        checkMonitor();
        return false;
    }
    return event.type == damageEventBase_ + XDamageNotify;
}

bool DisplayAreaSource::takeChanges() {
    // With None as the repair region all the damage moves into changes_ and damage_ becomes empty.
    // Without this no further notification would come, even for changes outside the area.
    XDamageSubtract(display_, damage_, None, changes_);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(display_, changes_, &count);
    bool touched = false;
    for (int i = 0; i < count && !touched; ++i)
        touched = !intersection(area_, {rects[i].x, rects[i].y, rects[i].width, rects[i].height}).empty();
    if (rects) XFree(rects);
    return touched;
}

std::optional<PictureFormat> DisplayAreaSource::picture() {
    int screen = DefaultScreen(display_);
    return PictureFormat{DefaultVisual(display_, screen), DefaultDepth(display_, screen), area_.width, area_.height};
}

bool DisplayAreaSource::grab(ShmImage& image) {
    // The screen may shrink between the last look at its events and this
    // grab, which the server then refuses: that is a monitor going away,
    // not a fault of ours to be said as one. The refusal comes with the
    // grab's reply, inside the trap.
    ErrorTrap trap(display_);
    if (!image.grab(DefaultRootWindow(display_), area_.x, area_.y)) {
        checkMonitor();
        return false;
    }
    for (::Window window : excludedWindows_)
        for (const PixelRect& part : visibleRegion(display_, window)) blackOut(part, image);
    return true;
}

void DisplayAreaSource::blackOut(const PixelRect& rootRect, ShmImage& image) const {
    PixelRect cut = intersection(rootRect, area_);
    for (int y = cut.y; y < cut.y + cut.height; ++y) {
        // Root coordinates become image coordinates at 4 bytes a pixel: with area_.x 100 and cut.x
        // 130, blanking starts 120 bytes into the row.
        uint8_t* row = image.pixels() + static_cast<size_t>(y - area_.y) * image.stride() + (cut.x - area_.x) * 4;
        std::memset(row, 0, static_cast<size_t>(cut.width) * 4);
    }
}

}  // namespace kavlin::x11
