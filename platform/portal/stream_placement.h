// Which of the compositor's monitors a portal's monitor stream shows. The
// portals do not say where their monitor lies (GNOME's tells no position,
// the wlroots and KDE ones say 0,0 whatever the layout) and give its size
// in points or in pixels, as the desktop goes: the stream is matched to the
// monitor of the compositor's own layout whose size it has, in the unit
// that desktop's portal uses, and where several have it, to the one at the
// position a portal not known gave; otherwise the first is taken, and that
// is said.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contracts/desktop/display_layout.h"
#include "platform/portal/screen_cast_session.h"

namespace kavlin::portal {

// What a portal's stream size counts: the wlroots and KDE portals give
// pixels, GNOME's points; a portal not known tells either.
enum class StreamSizeUnit { points, pixels, either };

struct StreamPlace {
    DisplayArea display;
    // Said once when the stream could be any of several monitors: the
    // first of them is taken.
    std::optional<std::string> doubt;
};

// Nothing when no monitor of `displays` has the stream's size.
std::optional<StreamPlace> placeStream(const ScreenCastOutput& stream, StreamSizeUnit unit,
                                       const std::vector<DisplayArea>& displays);

}  // namespace kavlin::portal
