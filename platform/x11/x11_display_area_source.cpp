/*
 * Serves one fixed rectangle of the root window as a capture source. A factory sets up damage
 * tracking on the whole root; handleEvent then only recognises the notification, takeChanges
 * empties the damage and tests it against the area, and grab copies the pixels and blanks the
 * excluded windows in the copy.
 */
#include "platform/x11/x11_display_area_source.h"

#include <cstring>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_visible_region.h"

namespace kavlin::x11 {

std::unique_ptr<DisplayAreaSource> DisplayAreaSource::create(::Display* display, PixelRect area,
                                                             std::vector<::Window> excludedWindows,
                                                             std::string& error) {
    int damageErrorBase = 0;
    int fixesEventBase = 0;
    int fixesErrorBase = 0;
    std::unique_ptr<DisplayAreaSource> source(new DisplayAreaSource(display, area, std::move(excludedWindows)));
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
    // XDamageCreate and XFixesCreateRegion return ids chosen on the client side, so a nonzero id
    // proves nothing; only the round trip here shows whether the server accepted both.
    if (trap.failed()) {
        error = "The X server cannot report changes of the screen";
        return nullptr;
    }
    return source;
}

DisplayAreaSource::~DisplayAreaSource() {
    if (changes_) XFixesDestroyRegion(display_, changes_);
    if (damage_) XDamageDestroy(display_, damage_);
}

bool DisplayAreaSource::handleEvent(const XEvent& event) { return event.type == damageEventBase_ + XDamageNotify; }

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
    if (!image.grab(DefaultRootWindow(display_), area_.x, area_.y)) return false;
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
