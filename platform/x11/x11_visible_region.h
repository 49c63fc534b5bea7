// The part of a window that can be seen: its inside, cut by its ancestors and
// by the top-level windows stacked above it.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "platform/capture/pixel_rect.h"

namespace kavlin::x11 {

// In root coordinates; empty when the window is not viewable or gone.
std::vector<PixelRect> visibleRegion(::Display* display, ::Window window);

}  // namespace kavlin::x11
