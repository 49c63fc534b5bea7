#include "platform/atspi/accessibility_bus.h"

#include <atspi/atspi.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kavlin {

namespace {

// Reaching the accessibility bus may start its launcher first.
constexpr int busProbeTimeoutMs = 3000;

}  // namespace

AccessibilityBus joinAccessibilityBus() {
    AccessibilityBus bus;
    // The session bus is needed for the accessibility switch, and to find
    // the accessibility bus when the environment does not name it.
    bus.session = SessionBus::connect();
    std::optional<std::string> address;
    if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given && *given) {
        address = given;
    } else if (bus.session) {
        address = bus.session->accessibilityBusAddress(busProbeTimeoutMs);
    }
    if (!address || !busAnswers(*address)) {
        return bus;
    }
    // libatspi looks for its buses on its own, through an X property first
    // and with fallbacks that may start dbus-launch; these make it use the
    // very buses that just answered.
    if (bus.session) {
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.session->address().c_str(), 1);
    }
    setenv("AT_SPI_BUS_ADDRESS", address->c_str(), 1);
    bus.joined = atspi_init() <= 1;
    return bus;
}

}  // namespace kavlin
