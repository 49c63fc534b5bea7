// The user's session bus, as far as accessibility needs it: the address of
// the accessibility bus it announces, and the session's accessibility switch.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "platform/atspi/glib_ownership.h"

namespace kavlin {

class SessionBus {
public:
    // Null when the session has no bus that answers. The address comes from
    // DBUS_SESSION_BUS_ADDRESS or else the socket $XDG_RUNTIME_DIR/bus.
    static std::unique_ptr<SessionBus> connect();

    const std::string& address() const { return address_; }

    // The address of the accessibility bus; nothing when it cannot be had.
    std::optional<std::string> accessibilityBusAddress(int timeoutMs);

    // The switch (org.a11y.Status IsEnabled) that asks applications to
    // expose their accessibility trees; nothing when it cannot be read.
    std::optional<bool> accessibilityEnabled(int timeoutMs);
    // Turns the switch on; whether the bus accepted it.
    bool enableAccessibility(int timeoutMs);

private:
    SessionBus(std::string address, GDBusConnection* connection);

    std::string address_;
    GObjectRef<GDBusConnection> connection_;
};

// Whether a message bus listens at `address` and accepts us as a client.
bool busAnswers(const std::string& address);

}  // namespace kavlin
