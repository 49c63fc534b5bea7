#include "platform/atspi/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>

namespace kavlin {

namespace {

constexpr const char* launcherName = "org.a11y.Bus";
constexpr const char* launcherPath = "/org/a11y/bus";

// The session bus address without GLib's fallbacks: those may start
// dbus-launch, and this program starts no other program.
std::optional<std::string> sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return std::string(address);
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        return std::nullopt;
    }
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status {};
    if (stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return std::nullopt;
    }
    return "unix:path=" + socket;
}

GDBusConnection* connectToBus(const std::string& address) {
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GErrorSlot error;
    return g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, error.place());
}

}  // namespace

SessionBus::SessionBus(std::string address, GDBusConnection* connection)
    : address_(std::move(address)), connection_(connection) {}

std::unique_ptr<SessionBus> SessionBus::connect() {
    const std::optional<std::string> address = sessionBusAddress();
    if (!address) {
        return nullptr;
    }
    GDBusConnection* connection = connectToBus(*address);
    if (!connection) {
        return nullptr;
    }
    return std::unique_ptr<SessionBus>(new SessionBus(*address, connection));
}

std::optional<std::string> SessionBus::accessibilityBusAddress(int timeoutMs) {
    GErrorSlot error;
    GVariant* reply = g_dbus_connection_call_sync(connection_.get(), launcherName, launcherPath, "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, error.place());
    if (!reply) {
        return std::nullopt;
    }
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    std::optional<std::string> result;
    if (address && *address) {
        result = address;
    }
    g_variant_unref(reply);
    return result;
}

std::optional<bool> SessionBus::accessibilityEnabled(int timeoutMs) {
    GErrorSlot error;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_.get(), launcherName, launcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        timeoutMs, nullptr, error.place());
    if (!reply) {
        return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> enabled;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        enabled = g_variant_get_boolean(value) != FALSE;
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return enabled;
}

bool SessionBus::enableAccessibility(int timeoutMs) {
    GErrorSlot error;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_.get(), launcherName, launcherPath, "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, error.place());
    if (!reply) {
        return false;
    }
    g_variant_unref(reply);
    return true;
}

bool busAnswers(const std::string& address) {
    GDBusConnection* connection = connectToBus(address);
    if (!connection) {
        return false;
    }
    g_object_unref(connection);
    return true;
}

}  // namespace kavlin
