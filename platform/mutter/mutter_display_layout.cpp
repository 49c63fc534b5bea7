#include "platform/mutter/mutter_display_layout.h"

#include <gio/gio.h>

#include "platform/glib/own_session_bus.h"
#include "platform/mutter/mutter_monitors.h"

namespace kavlin {

namespace {

constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kDisplayConfigPath = "/org/gnome/Mutter/DisplayConfig";
// mutter answers at once; a shell that hangs must not hold up a program's
// one answer for long.
constexpr int kCallTimeoutMs = 2000;

}  // namespace

std::unique_ptr<MutterDisplayLayout> MutterDisplayLayout::connect() {
    GDBusConnection* connection = glib::connectOwnSessionBus();
    if (!connection) return nullptr;
    GVariant* owner = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kDisplayConfig), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        nullptr);
    gboolean present = FALSE;
    if (owner) {
        g_variant_get(owner, "(b)", &present);
        g_variant_unref(owner);
    }
    if (!present) {
        g_object_unref(connection);
        return nullptr;
    }
    return std::unique_ptr<MutterDisplayLayout>(new MutterDisplayLayout(connection));
}

MutterDisplayLayout::~MutterDisplayLayout() { g_object_unref(connection_); }

namespace {

GVariant* currentState(GDBusConnection* connection) {
    return g_dbus_connection_call_sync(connection, kDisplayConfig, kDisplayConfigPath, kDisplayConfig,
                                       "GetCurrentState", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                       nullptr, nullptr);
}

}  // namespace

std::vector<DisplayArea> MutterDisplayLayout::displays() {
    GVariant* state = currentState(connection_);
    if (!state) return {};
    std::vector<DisplayArea> areas = mutter::monitorAreas(state);
    g_variant_unref(state);
    return areas;
}

double MutterDisplayLayout::clientUnitPoints() {
    GVariant* state = currentState(connection_);
    if (!state) return 1;
    const double points = mutter::clientUnitPoints(state);
    g_variant_unref(state);
    return points;
}

std::unique_ptr<DisplayLayout> mutterSessionDisplayLayout() { return MutterDisplayLayout::connect(); }

}  // namespace kavlin
