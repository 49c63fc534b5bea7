#include "screenrec/process_actions.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kavlin::screenrec {

namespace {

// One write(2) for the whole line, so that a reader never sees half of it.
void writeLine(int fd, const std::string& text) {
    const std::string line = text + "\n";
    size_t written = 0;
    while (written < line.size()) {
        ssize_t n = write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

}  // namespace

ProcessActions processActions() {
    return {
        [](const std::string& line) { writeLine(STDOUT_FILENO, line); },
        [](const std::string& line) { writeLine(STDERR_FILENO, line); },
        [](int code) { std::_Exit(code); },
    };
}

}  // namespace kavlin::screenrec
