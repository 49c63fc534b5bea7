#include "recorder/event_channel.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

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

void emit(const std::string& type, const EventFields& fields) {
    if (writeAll(STDOUT_FILENO, eventLine(type, fields))) return;
    // A host that closed its end of the pipe still has a movie being
    // written: say it once and go on, until a signal ends the run.
    static std::atomic<bool> said{false};
    int error = errno;
    if (said.exchange(true)) return;
    writeAll(STDERR_FILENO, "Standard output cannot be written, so event lines are lost: " +
                                std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")\n");
}

}  // namespace kavlin
