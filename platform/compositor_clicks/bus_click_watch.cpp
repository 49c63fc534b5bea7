// The client of the compositor's click interface: one bus connection of its
// own, whose signals are handled on a thread of its own, so that a press
// reaches the recording while the recorder's other threads are busy.
#include <gio/gio.h>

#include <atomic>
#include <thread>

#include "contracts/input/held_buttons.h"
#include "platform/compositor_clicks/clicks_interface.h"
#include "platform/glib/own_session_bus.h"
#include "platform/compositor_clicks/compositor_clicks.h"
#include "dispatch/thread.h"

namespace kavlin::compositor_clicks {

namespace {

// A compositor that does not answer this soon is taken to have no part
// serving the interface: the recording starts without waiting longer.
constexpr int kCallTimeoutMs = 2000;


// The unique name that owns the interface's name now; empty when none does.
std::string currentOwner(GDBusConnection* connection) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        nullptr);
    if (!reply) return "";
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string name = owner ? owner : "";
    g_variant_unref(reply);
    return name;
}

// GNOME Shell turns its extensions off while the screen is locked and on
// again after: the part inside the compositor then owns its name anew and
// knows no watcher, so the watch asks again whenever the name gets an owner.
class BusClickWatch final : public Watch {
public:
    BusClickWatch(GDBusConnection* connection, std::string owner, Handler handler)
        : connection_(connection),
          owner_(std::move(owner)),
          handler_(std::move(handler)),
          context_(g_main_context_new()) {}

    ~BusClickWatch() override {
        if (thread_.joinable()) {
            // A wake-up is kept until the thread next waits, even one given
            // before it first did.
            stopping_ = true;
            g_main_context_wakeup(context_);
            thread_.join();
        }
        if (watching_) {
            // Said so that the compositor stops at once; leaving the bus,
            // right after, says the same.
            g_dbus_connection_call(connection_, owner_.c_str(), kObjectPath, kInterface, kUnwatch, nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr, nullptr);
            g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
        }
        if (buttons_) g_dbus_connection_signal_unsubscribe(connection_, buttons_);
        if (owners_) g_dbus_connection_signal_unsubscribe(connection_, owners_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        // Signals that were on their way are dropped with the context.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }

    // Listens to the owner's Button signals before asking to be a watcher,
    // so that no press between the answer and the listening is lost.
    bool start() {
        g_main_context_push_thread_default(context_);
        listenTo(owner_);
        owners_ = g_dbus_connection_signal_subscribe(connection_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                     "NameOwnerChanged", "/org/freedesktop/DBus", kBusName,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, &BusClickWatch::onOwner, this, nullptr);
        g_main_context_pop_thread_default(context_);
        GVariant* reply = g_dbus_connection_call_sync(connection_, owner_.c_str(), kObjectPath, kInterface, kWatch,
                                                      nullptr, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                      kCallTimeoutMs, nullptr, nullptr);
        if (!reply) return false;
        uint32_t version = 0;
        g_variant_get(reply, "(u)", &version);
        g_variant_unref(reply);
        watching_ = true;
        if (version < kVersion) return false;
        thread_ = dispatch::spawnThread("kavlin.clicks", [this] {
            g_main_context_push_thread_default(context_);
            while (!stopping_) g_main_context_iteration(context_, TRUE);
            g_main_context_pop_thread_default(context_);
        });
        return true;
    }

private:
    // Only the owner's Button signals are heard, on this watch's context.
    void listenTo(const std::string& owner) {
        if (buttons_) g_dbus_connection_signal_unsubscribe(connection_, buttons_);
        buttons_ = g_dbus_connection_signal_subscribe(connection_, owner.c_str(), kInterface, kButton, kObjectPath,
                                                      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &BusClickWatch::onButton,
                                                      this, nullptr);
    }

    // On the watch's thread. The answer to this Watch is not waited for:
    // the presses that follow it are.
    static void onOwner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
        auto* self = static_cast<BusClickWatch*>(data);
        const gchar* newOwner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
        if (!newOwner || !*newOwner) return;
        if (self->owner_ != newOwner) {
            self->owner_ = newOwner;
            self->listenTo(self->owner_);
        }
        g_dbus_connection_call(self->connection_, self->owner_.c_str(), kObjectPath, kInterface, kWatch, nullptr,
                               nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr, nullptr);
    }

    static void onButton(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE(kButtonSignature))) return;
        uint32_t xButton = 0;
        gboolean pressed = FALSE;
        double x = 0, y = 0;
        uint64_t microseconds = 0;
        g_variant_get(parameters, kButtonSignature, &xButton, &pressed, &x, &y, &microseconds);
        std::optional<int64_t> button = platformButtonOfX(xButton);
        if (!button) return;
        static_cast<BusClickWatch*>(data)->handler_(
            ButtonChange{*button, pressed != FALSE, Point{x, y}, static_cast<int64_t>(microseconds)});
    }

    GDBusConnection* const connection_;
    // Written on the watch's thread once it runs.
    std::string owner_;
    const Handler handler_;
    GMainContext* const context_;
    guint buttons_ = 0;
    guint owners_ = 0;
    bool watching_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<Watch> watchBusClicks(Handler handler) {
    GDBusConnection* connection = glib::connectOwnSessionBus();
    if (!connection) return nullptr;
    std::string owner = currentOwner(connection);
    if (owner.empty()) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        return nullptr;
    }
    auto watch = std::make_unique<BusClickWatch>(connection, std::move(owner), std::move(handler));
    if (!watch->start()) return nullptr;
    return watch;
}

}  // namespace kavlin::compositor_clicks
