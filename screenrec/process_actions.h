// How the minimal recorder speaks and ends. The program writes each line with
// one write(2) and ends with _exit; tests record instead.
#pragma once

#include <functional>
#include <string>

#include "screenrec/host_protocol.h"

namespace kavlin::screenrec {

struct ProcessActions {
    std::function<void(const std::string&)> printLine;   // standard output
    std::function<void(const std::string&)> printError;  // standard error
    std::function<void(ExitCode)> exit;
};

// Standard output and error of this process, and _exit.
ProcessActions processActions();

}  // namespace kavlin::screenrec
