/*
 * Counts starts and stops and tracks running; a start that fails counts too but leaves running
 * unchanged.
 */
#include "platform/scripted/scripted_device_session.h"

namespace kavlin::scripted {

std::optional<Error> ScriptedDeviceSession::start() {
    ++startCalls;
    if (startError) return startError;
    running = true;
    return std::nullopt;
}

void ScriptedDeviceSession::stop() {
    ++stopCalls;
    running = false;
}

}  // namespace kavlin::scripted
