#include "recorder/process_exit.h"

#include <unistd.h>

#include <cstdlib>

#include "common/process_output.h"
#include "recorder/event_channel.h"
#include "recorder/message_excerpt.h"

namespace kavlin {

void fail(const std::string& message, int code) {
    // Whatever a message quotes, the host gets one line of sensible length.
    std::string text = excerpt(message, kMessageLimit);
    emit("recordingStoppedWithError", {{"message", text}});
    writeAll(STDERR_FILENO, text + "\n");
    std::_Exit(code);
}

void warn(const std::string& message) { writeAll(STDERR_FILENO, excerpt(message, kMessageLimit) + "\n"); }

void exitProcess(int code) { std::_Exit(code); }

}  // namespace kavlin
