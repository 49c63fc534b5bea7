// How the recorder ends: `fail` for every error, `exitProcess` for a normal
// end. Neither returns, and nothing is cleaned up: queue threads may still be
// running, so static destructors must not run.
#pragma once

#include <string>

namespace kavlin {

[[noreturn]] void fail(const std::string& message, int code);
[[noreturn]] void exitProcess(int code);

}  // namespace kavlin
