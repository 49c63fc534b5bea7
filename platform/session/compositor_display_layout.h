// The monitors of a Wayland session as its compositor lays them out (sway's
// outputs, mutter's DisplayConfig, KWin's output devices), and the unit in
// which that desktop's ScreenCast portal tells a monitor stream's size.
#pragma once

#include <memory>
#include <optional>

#include "contracts/desktop/display_layout.h"

namespace kavlin {

struct CompositorDisplayLayout {
    std::unique_ptr<DisplayLayout> layout;
    // The wlroots and KDE portals count pixels, GNOME's points.
    bool portalCountsPixels = true;
};

// Nothing where the compositor is none of those that tell their monitors.
std::optional<CompositorDisplayLayout> compositorDisplayLayout();

}  // namespace kavlin
