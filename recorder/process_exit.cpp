#include "recorder/process_exit.h"

#include <unistd.h>

#include <cstdlib>

#include "common/process_output.h"
#include "recorder/event_channel.h"
#include "recorder/message_excerpt.h"

namespace kavlin {

void fail(const std::string& message, RecorderExitCode code) {
    // Whatever a message quotes, the host gets one line of sensible length.
    std::string text = excerpt(message, kMessageLimit);
    emit(event::kRecordingStoppedWithError, {{"message", text}});
    writeAll(STDERR_FILENO, text + "\n");
    std::_Exit(static_cast<int>(code));
}

void warn(const std::string& message) { writeAll(STDERR_FILENO, excerpt(message, kMessageLimit) + "\n"); }

void exitProcess(RecorderExitCode code) { std::_Exit(static_cast<int>(code)); }

}  // namespace kavlin
