#include "recorder/event_channel.h"

#include <unistd.h>

#include <cerrno>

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

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void emit(const std::string& type, const EventFields& fields) {
    if (auto line = eventLine(type, fields)) writeAll(STDOUT_FILENO, *line);
}

}  // namespace kavlin
