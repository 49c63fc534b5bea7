// A session-bus connection of the caller's own, whoever else in the process
// uses the bus: its signals and calls are served on whichever thread runs
// the main context it is made under. Nothing when there is no session bus.
// For the libraries that link GIO.
#pragma once

#include <gio/gio.h>

namespace kavlin::glib {

inline GDBusConnection* connectOwnSessionBus() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return connection;
}

}  // namespace kavlin::glib
