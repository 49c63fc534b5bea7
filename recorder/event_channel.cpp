#include "recorder/event_channel.h"

#include <unistd.h>

#include "common/process_output.h"

namespace kavlin {

std::string eventLine(const std::string& type, const EventFields& fields) {
    EventFields event = fields.is_object() ? fields : EventFields::object();
    event["type"] = type;
    // A text that is not UTF-8 (a path named in bytes of another encoding,
    // say) gets U+FFFD for each bad byte instead of losing the whole line:
    // an error line above all must reach the host.
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void emit(const std::string& type, const EventFields& fields) { writeAll(STDOUT_FILENO, eventLine(type, fields)); }

}  // namespace kavlin
