// The current mode of a RandR output. X11 lays the screen out in pixels, so a
// mode's width in points is its width in pixels.
#pragma once

#include "contracts/desktop/display_modes.h"

namespace kavlin {

class X11DisplayModes final : public screenrec::DisplayModes {
public:
    // Nothing for an output that drives no CRTC, and for the root window
    // (the display of a server without RandR).
    std::optional<screenrec::DisplayMode> currentMode(uint32_t displayID) override;
};

}  // namespace kavlin
