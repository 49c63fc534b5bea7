// Threads of this library: every one starts with the process-control
// signals blocked, so those signals reach only the main thread (default
// action) until a SignalSource takes them over.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace dispatch {

using Work = std::function<void()>;
using Clock = std::chrono::steady_clock;

// Starts a thread with the process-control signals blocked. The thread is
// named after `label`, cut to the 15 bytes the kernel keeps.
std::thread spawnThread(const std::string& label, Work body);

}  // namespace dispatch
