// The current mode of a display: how many pixels its width has, and how many
// points.
#pragma once

#include <cstdint>
#include <optional>

namespace kavlin::screenrec {

struct DisplayMode {
    int pixelWidth = 0;
    int width = 0;  // points
};

class DisplayModes {
public:
    virtual ~DisplayModes() = default;
    // Nothing when the display has no current mode.
    virtual std::optional<DisplayMode> currentMode(uint32_t displayID) = 0;
};

}  // namespace kavlin::screenrec
