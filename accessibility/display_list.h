// The monitors a host may record, with the ids it passes as displayId.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "contracts/desktop/display_layout.h"

namespace kavlin {

// status "ok" and one record (displayId, name, x, y, width, height in
// points, scale in pixels a point, primary) per monitor in the layout's
// order; status "unavailable" when the layout knows none, with `problem`
// saying why.
nlohmann::json displayList(DisplayLayout& layout, std::string& problem);

}  // namespace kavlin
