/*
 * Looks up a standard cursor in an Xcursor theme by trying a list of names in order and copying
 * the first image found. loadThemeCursor() takes its candidates from themeNames(), so the order
 * within a list decides which drawing wins. Nothing is cached between calls.
 */
#include "platform/xcursor/theme_cursors.h"

#include <X11/Xcursor/Xcursor.h>

#include <vector>

namespace kavlin {

namespace {

// Theme names of each standard cursor: the CSS name first, then the legacy X
// names that older themes use.
std::vector<const char*> themeNames(StandardCursor kind) {
    switch (kind) {
    case StandardCursor::iBeam: return {"text", "xterm"};
    case StandardCursor::iBeamVertical: return {"vertical-text"};
    case StandardCursor::pointingHand: return {"pointer", "hand2", "hand"};
    case StandardCursor::openHand: return {"grab", "openhand", "hand1"};
    case StandardCursor::closedHand: return {"grabbing", "closedhand"};
    case StandardCursor::crosshair: return {"crosshair", "cross", "tcross"};
    case StandardCursor::resizeLeftRight: return {"ew-resize", "sb_h_double_arrow", "h_double_arrow"};
    case StandardCursor::resizeUpDown: return {"ns-resize", "sb_v_double_arrow", "v_double_arrow"};
    case StandardCursor::resizeLeft: return {"w-resize", "left_side"};
    case StandardCursor::resizeRight: return {"e-resize", "right_side"};
    case StandardCursor::resizeUp: return {"n-resize", "top_side"};
    case StandardCursor::resizeDown: return {"s-resize", "bottom_side"};
    case StandardCursor::operationNotAllowed: return {"not-allowed", "crossed_circle"};
    case StandardCursor::contextualMenu: return {"context-menu"};
    case StandardCursor::dragCopy: return {"copy", "dnd-copy"};
    case StandardCursor::dragLink: return {"alias", "dnd-link", "link"};
    case StandardCursor::arrow: return {"default", "left_ptr", "arrow"};
    }
    // Reached only by a value outside the cases above; the empty list makes loadThemeCursor()
    // answer nothing.
    return {};
}

}  // namespace

std::optional<CursorImage> loadThemeCursor(StandardCursor kind, const char* theme, int size) {
    for (const char* name : themeNames(kind)) {
        XcursorImage* image = XcursorLibraryLoadImage(name, theme, size);
        // A null image is only a miss for this name: a pointing hand is tried as "pointer", then
        // "hand2", then "hand".
        if (!image) continue;
        // The dimensions come from the image, since the theme may lack the size asked for: a
        // request for 30 can yield a 24 x 24 image, whose 576 pixels are copied.
        CursorImage cursor{static_cast<double>(image->width), static_cast<double>(image->height),
                           static_cast<double>(image->xhot), static_cast<double>(image->yhot),
                           std::vector<uint32_t>(image->pixels, image->pixels + image->width * image->height)};
        // The library allocated the image; the cursor holds its own copy of the pixels by now.
        XcursorImageDestroy(image);
        return cursor;
    }
    return std::nullopt;
}

}  // namespace kavlin
