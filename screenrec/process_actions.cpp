/*
 * Binds the recorder's output and ending to the real process: lines go straight to the
 * descriptors, so none waits in a stdio buffer when _Exit ends it.
 */
#include "screenrec/process_actions.h"

#include <unistd.h>

#include <cstdlib>

#include "common/process_output.h"

namespace kavlin::screenrec {

namespace {

void writeLine(int fd, const std::string& text) { writeAll(fd, text + "\n"); }

}  // namespace

ProcessActions processActions() {
    return {
        [](const std::string& line) { writeLine(STDOUT_FILENO, line); },
        [](const std::string& line) { writeLine(STDERR_FILENO, line); },
        [](ExitCode code) { std::_Exit(static_cast<int>(code)); },
    };
}

}  // namespace kavlin::screenrec
