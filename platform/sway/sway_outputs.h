// sway's outputs (the reply to GET_OUTPUTS) as the monitors of the desktop:
// each active output's logical rectangle, which is where sway places windows
// and the pointer, and its scale. sway has no primary output.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/desktop/display_layout.h"

namespace kavlin::sway {

// In sway's order; outputs that are off, or whose size sway does not tell,
// are left out.
std::vector<DisplayArea> outputAreas(const nlohmann::json& outputs);

}  // namespace kavlin::sway
