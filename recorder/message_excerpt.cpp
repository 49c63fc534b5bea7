#include "recorder/message_excerpt.h"

namespace kavlin {

namespace {

// Enough for any real path or JSON error, far short of a flood.
constexpr size_t kLimit = 240;

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string excerpt(std::string_view text) {
    if (text.size() <= kLimit) return std::string(text);
    size_t cut = kLimit;
    while (cut > 0 && continuationByte(text[cut])) --cut;
    return std::string(text.substr(0, cut)) + "… (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace kavlin
