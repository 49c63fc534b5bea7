/*
 * Asks the session bus about accessibility through blocking libdbus calls. connect() finds an
 * address, opens a private connection and registers on it; the requests then build a message each
 * and pass it to call(), which turns every kind of failure into a null reply. busAnswers() reuses
 * the same connection steps for a given address and hangs up at once.
 */
#include "platform/atspi/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>

namespace kavlin {

namespace {

// Serves as both the bus name and the interface of GetAddress.
constexpr const char* launcherName = "org.a11y.Bus";
constexpr const char* launcherPath = "/org/a11y/bus";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* statusInterface = "org.a11y.Status";
constexpr const char* enabledProperty = "IsEnabled";

// The session bus address without libdbus's fallbacks: those may start
// dbus-launch, and this program starts no other program.
std::optional<std::string> sessionBusAddress() {
    // An empty variable counts as unset. A set one is returned untested, and if connecting to it
    // fails the socket below is not tried.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return std::string(address);
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        return std::nullopt;
    }
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status {};
    // Only an existing socket counts: with XDG_RUNTIME_DIR=/run/user/1000 the result is
    // unix:path=/run/user/1000/bus.
    if (stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return std::nullopt;
    }
    return "unix:path=" + socket;
}

// A private connection that has said hello to the bus at `address`.
DBusConnection* connectToBus(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    // Private, so that closing it cannot cut a connection shared with other libdbus users in this
    // process. The caller owns it and must both close and unref it.
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
    if (!connection) {
        dbus_error_free(&error);
        return nullptr;
    }
    // Losing the bus must not end this process.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    // The bus requires this hello before any other message.
    if (!dbus_bus_register(connection, &error)) {
        dbus_error_free(&error);
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return nullptr;
    }
    return connection;
}

}  // namespace

// libdbus wants a private connection closed before its last reference is dropped.
void SessionBus::Disconnect::operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

SessionBus::SessionBus(std::string address, DBusConnection* connection)
    : address_(std::move(address)), connection_(connection) {}

std::unique_ptr<SessionBus> SessionBus::connect() {
    const std::optional<std::string> address = sessionBusAddress();
    if (!address) {
        return nullptr;
    }
    DBusConnection* connection = connectToBus(*address);
    if (!connection) {
        return nullptr;
    }
    // The constructor is private, out of reach of std::make_unique.
    return std::unique_ptr<SessionBus>(new SessionBus(*address, connection));
}

// Consumes the message whatever the outcome, so callers must not unref it; a null message passes
// through, which lets a constructor's result be handed in directly. The caller owns the reply.
DBusMessage* SessionBus::call(DBusMessage* message, int timeoutMs) {
    if (!message) {
        return nullptr;
    }
    DBusError error;
    dbus_error_init(&error);
    // An error reply, a timeout and a lost connection all come back as null.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_.get(), message, timeoutMs, &error);
    dbus_message_unref(message);
    dbus_error_free(&error);
    return reply;
}

std::optional<std::string> SessionBus::accessibilityBusAddress(int timeoutMs) {
    DBusMessage* reply =
        call(dbus_message_new_method_call(launcherName, launcherPath, launcherName, "GetAddress"), timeoutMs);
    if (!reply) {
        return std::nullopt;
    }
    const char* address = nullptr;
    std::optional<std::string> result;
    // The string points into the reply, so it is copied before the reply is released. An empty
    // address counts as none.
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) && *address) {
        result = address;
    }
    dbus_message_unref(reply);
    return result;
}

std::optional<bool> SessionBus::accessibilityEnabled(int timeoutMs) {
    DBusMessage* message = dbus_message_new_method_call(launcherName, launcherPath, propertiesInterface, "Get");
    if (!message) {
        return std::nullopt;
    }
    // libdbus takes strings by the address of a pointer, hence the named constants.
    dbus_message_append_args(message, DBUS_TYPE_STRING, &statusInterface, DBUS_TYPE_STRING, &enabledProperty,
                             DBUS_TYPE_INVALID);
    DBusMessage* reply = call(message, timeoutMs);
    if (!reply) {
        return std::nullopt;
    }
    std::optional<bool> enabled;
    DBusMessageIter arguments;
    DBusMessageIter variant;
    // Get wraps the value in a variant, which has to be entered first. Any other type leaves the
    // result empty, which is distinct from a switch that reads false.
    if (dbus_message_iter_init(reply, &arguments) && dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&arguments, &variant);
        if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
            // libdbus writes a 32-bit dbus_bool_t, which would overrun a C++ bool.
            dbus_bool_t value = FALSE;
            dbus_message_iter_get_basic(&variant, &value);
            enabled = value != FALSE;
        }
    }
    dbus_message_unref(reply);
    return enabled;
}

// Success means that Set was answered without an error; the value is not read back.
bool SessionBus::enableAccessibility(int timeoutMs) {
    DBusMessage* message = dbus_message_new_method_call(launcherName, launcherPath, propertiesInterface, "Set");
    if (!message) {
        return false;
    }
    DBusMessageIter arguments;
    DBusMessageIter variant;
    const dbus_bool_t on = TRUE;
    dbus_message_iter_init_append(message, &arguments);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &statusInterface);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &enabledProperty);
    // Set takes interface, property and a variant; the variant must be closed before the message
    // is sent.
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on);
    dbus_message_iter_close_container(&arguments, &variant);
    DBusMessage* reply = call(message, timeoutMs);
    if (!reply) {
        return false;
    }
    dbus_message_unref(reply);
    return true;
}

// True only if the hello succeeds too, not merely the opening of the socket.
bool busAnswers(const std::string& address) {
    DBusConnection* connection = connectToBus(address);
    if (!connection) {
        return false;
    }
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return true;
}

}  // namespace kavlin
