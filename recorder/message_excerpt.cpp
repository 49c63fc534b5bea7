#include "recorder/message_excerpt.h"

namespace kavlin {

namespace {

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string excerpt(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // Two thirds from the start, where a message says what failed, one third
    // from the end, where it says why.
    size_t headEnd = limit * 2 / 3;
    while (headEnd > 0 && continuationByte(text[headEnd])) --headEnd;
    size_t tailStart = text.size() - limit / 3;
    while (tailStart < text.size() && continuationByte(text[tailStart])) ++tailStart;
    return std::string(text.substr(0, headEnd)) + "…(" + std::to_string(text.size()) + " bytes)…" +
           std::string(text.substr(tailStart));
}

}  // namespace kavlin
