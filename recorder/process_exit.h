// How the recorder ends: `fail` for every error, `exitProcess` for a normal
// end. Neither returns, and nothing is cleaned up: queue threads may still be
// running, so static destructors must not run. And `warn`, for what it says
// on its way.
#pragma once

#include <string>

#include "recorder/host_protocol.h"

namespace kavlin {

[[noreturn]] void fail(const std::string& message, RecorderExitCode code);
// One line on standard error for a fault the run outlives.
void warn(const std::string& message);
[[noreturn]] void exitProcess(RecorderExitCode code);

}  // namespace kavlin
