/*
 * Reads cursor images over an X connection of its own, either from the user's theme or as the
 * server shows the cursor now. Both calls hold the connection's mutex while they use the display,
 * and return nothing when the connection could not be opened.
 */
#include "platform/x11/cursor_service.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <vector>

#include "platform/xcursor/theme_cursors.h"
#include "platform/x11/x11_connection.h"

namespace kavlin {

X11CursorService::X11CursorService() : connection_(x11::Connection::open()) {
    int eventBase = 0;
    int errorBase = 0;
    // Stays false without a connection, so currentSystemCursor needs to test only this flag.
    hasFixes_ = connection_ && XFixesQueryExtension(connection_->display(), &eventBase, &errorBase);
}

X11CursorService::~X11CursorService() = default;

std::optional<CursorImage> X11CursorService::standardCursor(StandardCursor kind) {
    if (!connection_) return std::nullopt;
    std::lock_guard lock(connection_->mutex());
    // The theme and size the user's applications load their cursors with.
    return loadThemeCursor(kind, XcursorGetTheme(connection_->display()), XcursorGetDefaultSize(connection_->display()));
}

std::optional<CursorImage> X11CursorService::currentSystemCursor() {
    if (!hasFixes_) return std::nullopt;
    std::lock_guard lock(connection_->mutex());
    XFixesCursorImage* image = XFixesGetCursorImage(connection_->display());
    if (!image) return std::nullopt;
    // The pixels arrive as unsigned long, one 32-bit ARGB value in each.
    std::vector<uint32_t> pixels(static_cast<size_t>(image->width) * image->height);
    // An unsigned long takes 64 bits on 64-bit Linux, so the values are narrowed one by one; a
    // block copy would mix in the padding.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint32_t>(image->pixels[i]);
    CursorImage cursor{static_cast<double>(image->width), static_cast<double>(image->height),
                       static_cast<double>(image->xhot), static_cast<double>(image->yhot), std::move(pixels)};
    XFree(image);
    return cursor;
}

}  // namespace kavlin
