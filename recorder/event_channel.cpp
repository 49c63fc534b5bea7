#include "recorder/event_channel.h"

#include <unistd.h>

#include "recorder/input/atomic_file.h"

namespace kavlin {

std::optional<std::string> eventLine(const std::string& type, const EventFields& fields) {
    EventFields event = fields.is_object() ? fields : EventFields::object();
    event["type"] = type;
    try {
        return event.dump() + "\n";
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void emit(const std::string& type, const EventFields& fields) {
    if (auto line = eventLine(type, fields)) writeAll(STDOUT_FILENO, *line);
}

}  // namespace kavlin
