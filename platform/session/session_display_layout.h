// The monitors of the session a program runs in: RandR's on an X11
// session; on a Wayland session its compositor's, where one tells them.
#pragma once

#include <memory>

#include "contracts/desktop/display_layout.h"

namespace kavlin {

std::unique_ptr<DisplayLayout> sessionDisplayLayout();

}  // namespace kavlin
