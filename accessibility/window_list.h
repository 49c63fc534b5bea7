// The list of ordinary on-screen windows, front to back.
#pragma once

#include <nlohmann/json.hpp>

#include "contracts/desktop/window_server.h"

namespace kavlin {

// The window records (id, app, title, x, y, width, height) of the windows on
// layer 0 that are at least 64 by 64, in the window server's order.
nlohmann::json windowList(WindowServer& windowServer);

}  // namespace kavlin
