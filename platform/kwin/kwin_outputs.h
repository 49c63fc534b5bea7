// KWin's outputs as kde_output_device_v2 tells them, and the monitors they
// make: KWin lays an output out at its position with its current mode's
// pixels, turned by its transform, divided by its scale and rounded, which
// is the size in points that windows and the pointer meet.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contracts/desktop/display_layout.h"

namespace kavlin::kwin {

struct OutputDevice {
    std::string name;
    int x = 0;
    int y = 0;
    // The current mode, in the monitor's own pixels, before the transform.
    std::optional<int> modeWidth;
    std::optional<int> modeHeight;
    // wl_output's transform: 1, 3, 5 and 7 turn the output a quarter.
    int transform = 0;
    double scale = 1;
    bool enabled = true;
};

// The enabled outputs with a name and a mode, in the order given.
std::vector<DisplayArea> outputAreas(const std::vector<OutputDevice>& outputs);

}  // namespace kavlin::kwin
