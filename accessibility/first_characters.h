// Cutting text after a number of user-perceived characters (extended
// grapheme clusters), never inside one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavlin {

// The first `count` characters of UTF-8 `text`, or all of it when it is
// short enough. Bytes that are not UTF-8 come out as U+FFFD, so the result
// is always valid UTF-8.
std::string firstCharacters(std::string_view text, std::size_t count);

}  // namespace kavlin
