// The windows as KWin's script reports them: a JSON array with one object
// per window (its caption, resource class, process id, internal id and X
// window id, frame and buffer geometry, whether the decoration is KWin's,
// stacking order, active state, whether it is an ordinary window and shown).
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/desktop/window_server.h"

namespace kavlin::kwin {

// The ordinary windows, front to back (the highest stacking order first),
// hidden ones (minimised, on another desktop) after those shown. The owner's
// name is left for the caller. Entries that are not objects are skipped.
std::vector<WindowInfo> reportedWindows(const nlohmann::json& report);

}  // namespace kavlin::kwin
