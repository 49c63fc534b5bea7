// A screen coordinate as written on the command line.
#pragma once

#include <optional>
#include <string>

namespace kavlin {

// The number C's strtof reads in the C locale, when it reads all of `text`;
// nothing for empty text or text that starts with white space.
std::optional<float> parseCoordinate(const std::string& text);

}  // namespace kavlin
