// The windows in sway's tree (the reply to GET_TREE), front to back as far as
// sway tells: it keeps no stacking order, only where each window sits
// (fullscreen over floating over tiled) and, in each container, its children
// from the most recently focused on. Tiled windows never overlap.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/desktop/window_server.h"

namespace kavlin::sway {

// Every window of the tree: those on screen front to back, then the hidden
// ones (on another workspace, in the scratchpad, behind a tab). The owner's
// name is left for the caller.
std::vector<WindowInfo> treeWindows(const nlohmann::json& tree);

}  // namespace kavlin::sway
