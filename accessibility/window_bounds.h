// The bounds of one window named by its number on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/desktop/window_server.h"

namespace kavlin {

// A window number written as an unsigned 32-bit decimal: an optional sign,
// then digits only; "-" only in front of a zero.
std::optional<uint32_t> parseWindowNumber(std::string_view text);

// `arguments` are the program's arguments without its name: "--window" and
// the number. Answers status "ok" with x, y, width, height and onScreen, or
// a result with only status "invalid-window" or "missing".
nlohmann::json windowBounds(WindowServer& windowServer, const std::vector<std::string>& arguments);

}  // namespace kavlin
