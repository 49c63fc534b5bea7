#include "recorder/process_exit.h"

#include <unistd.h>

#include <cstdlib>

#include "recorder/event_channel.h"
#include "recorder/input/atomic_file.h"

namespace kavlin {

void fail(const std::string& message, int code) {
    emit("recordingStoppedWithError", {{"message", message}});
    writeAll(STDERR_FILENO, message + "\n");
    std::_Exit(code);
}

void exitProcess(int code) { std::_Exit(code); }

}  // namespace kavlin
