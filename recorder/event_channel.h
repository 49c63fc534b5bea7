// The recorder's event lines: one compact JSON object per line on standard
// output, each written with a single write.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace kavlin {

// Text keys to text, Boolean, integer or 64-bit float values; never nested.
using EventFields = nlohmann::json;

// The line for one event, with its newline. Bytes of text that are not UTF-8
// become U+FFFD, so every event gets its line.
std::string eventLine(const std::string& type, const EventFields& fields = EventFields::object());

// How the Part code reports an event; the program's emitter writes event
// lines to standard output, tests collect them.
using Emitter = std::function<void(const std::string& type, const EventFields& fields)>;

// Writes event lines to standard output.
void emit(const std::string& type, const EventFields& fields = EventFields::object());

}  // namespace kavlin
