// Messages quote paths and inputs that come from the host; a 10 MB input must
// not become a 10 MB message line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavlin {

// Enough for any real path or JSON error, far short of a flood.
constexpr size_t kQuoteLimit = 240;
// A whole message, quotes and all, as `fail` writes it.
constexpr size_t kMessageLimit = 1000;

// `text` when it has at most `limit` bytes; else its start and its end, cut
// between characters, with the whole length said between them.
std::string excerpt(std::string_view text, size_t limit = kQuoteLimit);

}  // namespace kavlin
