// The user's session bus, as far as accessibility needs it: the address of
// the accessibility bus it announces, and the session's accessibility switch.
// Spoken to through libdbus, which libatspi loads anyway.
#pragma once

#include <dbus/dbus.h>

#include <memory>
#include <optional>
#include <string>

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
    struct Disconnect {
        void operator()(DBusConnection* connection) const;
    };

    SessionBus(std::string address, DBusConnection* connection);
    // The reply to a call to the launcher, or null.
    DBusMessage* call(DBusMessage* message, int timeoutMs);

    std::string address_;
    std::unique_ptr<DBusConnection, Disconnect> connection_;
};

// Whether a message bus listens at `address` and accepts us as a client.
bool busAnswers(const std::string& address);

}  // namespace kavlin
