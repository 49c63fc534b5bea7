// Joining the session's accessibility bus, once per process, before any
// call into libatspi: libatspi aborts the process when it finds no bus.
#pragma once

#include <memory>

#include "platform/atspi/session_bus.h"

namespace kavlin {

struct AccessibilityBus {
    // The session bus, for the accessibility switch; null when the
    // accessibility bus was named by the environment and the session bus
    // does not answer.
    std::unique_ptr<SessionBus> session;
    // Whether the accessibility bus answered and libatspi is set up on it.
    bool joined = false;
};

AccessibilityBus joinAccessibilityBus();

}  // namespace kavlin
