// What every program answers to `--version`: its name and the version it was
// built as, on standard output.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

#include "common/process_output.h"

namespace kavlin {

// True when the command line is exactly `PROGRAM --version`; the answer has
// then been written. Any other command line is the program's own to read.
inline bool answeredVersion(int argc, char** argv, std::string_view program) {
    if (argc != 2 || std::string_view(argv[1]) != "--version") return false;
    writeAll(STDOUT_FILENO, std::string(program) + " " KAVLIN_VERSION "\n");
    return true;
}

}  // namespace kavlin
