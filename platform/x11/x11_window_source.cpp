/*
 * Captures one X11 window from the off-screen pixmap that Composite keeps for it. create() checks
 * the extensions, then sets up redirection, events and damage. From there handleEvent() drops the
 * pixmap when it goes stale, picture() names a new one on demand, and grab() copies from it.
 * grab() names nothing itself, so after a release picture() must succeed first. pixmap_ and
 * format_ are set and cleared together.
 */
#include "platform/x11/x11_window_source.h"

#include <X11/extensions/Xcomposite.h>

#include "platform/x11/x11_connection.h"

namespace kavlin::x11 {

std::unique_ptr<WindowSource> WindowSource::create(::Display* display, ::Window window, std::string& error) {
    std::unique_ptr<WindowSource> source(new WindowSource(display, window));
    int compositeEventBase = 0;
    int compositeErrorBase = 0;
    int major = 0;
    int minor = 2;  // naming a window's pixmap came with 0.2
    // Version 0.1 is refused, while 0.4 and 1.0 pass.
    if (!XCompositeQueryExtension(display, &compositeEventBase, &compositeErrorBase) ||
        !XCompositeQueryVersion(display, &major, &minor) || (major == 0 && minor < 2)) {
        error = "The X server has no Composite extension (0.2 or later) to capture one window";
        return nullptr;
    }
    int damageErrorBase = 0;
    if (!XDamageQueryExtension(display, &source->damageEventBase_, &damageErrorBase)) {
        error = "The X server has no DAMAGE extension";
        return nullptr;
    }
    // The window may vanish at any moment, and Xlib's default handler ends the process on a
    // protocol error.
    ErrorTrap trap(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || trap.failed()) {
        error = "The window " + std::to_string(window) + " does not exist";
        return nullptr;
    }
    // Tried now so that a display without shared memory or with an odd pixel
    // format fails the start rather than every grab.
    auto probe = ShmImage::create(display, attributes.visual, attributes.depth, 1, 1, error);
    if (!probe) return nullptr;
    probe->detach();
    // Delivers the configure, map, unmap and destroy events that handleEvent() sorts out.
    XSelectInput(display, window, StructureNotifyMask);
    XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
    // One event comes when the damage turns from empty to non-empty, then no more until
    // takeChanges() empties it.
    source->damage_ = XDamageCreate(display, window, XDamageReportNonEmpty);
    if (trap.failed()) {
        error = "The window " + std::to_string(window) + " cannot be captured";
        return nullptr;
    }
    return source;
}

WindowSource::~WindowSource() {
    releasePixmap();
    // A destroyed window takes its damage object with it, so destroying that again would raise an
    // X error.
    if (damage_ && !gone_) XDamageDestroy(display_, damage_);
}

// True means there may be a new picture to take. Unmap and destroy only drop the pixmap.
bool WindowSource::handleEvent(const XEvent& event) {
    if (event.type == damageEventBase_ + XDamageNotify) return true;
    if (event.xany.window != window_) return false;
    switch (event.type) {
    case ConfigureNotify:
        // A move keeps the pixmap; a new size (or border) needs a new one.
        if (!format_ || event.xconfigure.width != format_->width || event.xconfigure.height != format_->height ||
            event.xconfigure.border_width != border_) {
            releasePixmap();
            return true;
        }
        return false;
    case MapNotify: return true;
    case UnmapNotify: releasePixmap(); return false;
    case DestroyNotify:
        gone_ = true;
        releasePixmap();
        return false;
    default: return false;
    }
}

bool WindowSource::takeChanges() {
    // Without a region to subtract, the whole damage is cleared, which arms the next notification.
    if (!gone_) XDamageSubtract(display_, damage_, None, None);
    return true;
}

std::optional<PictureFormat> WindowSource::picture() {
    if (gone_ || (!pixmap_ && !namePixmap())) return std::nullopt;
    return format_;
}

bool WindowSource::grab(ShmImage& image) {
    // The pixmap includes the window's border but the format's size does not: with a border of 2,
    // copying starts at (2, 2). A failed copy drops the pixmap, so the next picture() names a
    // fresh one.
    if (!pixmap_ || !image.grab(pixmap_, border_, border_)) {
        releasePixmap();
        return false;
    }
    return true;
}

// The pixmap exists only while the window is viewable.
bool WindowSource::namePixmap() {
    ErrorTrap trap(display_);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window_, &attributes) || trap.failed() || attributes.map_state != IsViewable)
        return false;
    Pixmap pixmap = XCompositeNameWindowPixmap(display_, window_);
    // The id is allocated on the client side and is non-zero even when the server refuses, so only
    // the trap tells. The window may have been unmapped since the check above.
    if (trap.failed()) return false;
    pixmap_ = pixmap;
    border_ = attributes.border_width;
    format_ = PictureFormat{attributes.visual, attributes.depth, attributes.width, attributes.height};
    return true;
}

void WindowSource::releasePixmap() {
    // The name is this client's own reference to the pixmap and outlives the window, so it is
    // freed even after a destroy.
    if (pixmap_) XFreePixmap(display_, pixmap_);
    pixmap_ = 0;
    format_.reset();
}

}  // namespace kavlin::x11
