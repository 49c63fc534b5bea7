/*
 * Answers questions about a Plasma session's windows by having KWin run a script. Each public
 * query asks afresh: askKwin() registers a D-Bus object, writes the script to a file, has KWin
 * load and run it, and waits on a private main context until receive() has stored the JSON text.
 * windows() parses that text and adds the owners' names, and the other queries pick from its list.
 * Whatever askKwin() set up is undone before it returns, whether it succeeded or failed.
 */
#include "platform/kwin/kwin_window_server.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "common/process_output.h"
#include "platform/kwin/kwin_window_report.h"
#include "platform/kwin/kwin_window_script.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_running_applications.h"
#include "platform/x11/x11_window_list.h"

namespace kavlin {

namespace {

constexpr const char* kKwin = "org.kde.KWin";
constexpr const char* kReportPath = "/org/kavlin/KwinWindows";
constexpr const char* kReportInterface = "org.kavlin.KwinWindows";
constexpr const char* kReportMethod = "Report";
// Must agree with the path's interface and method names above and with the "(s)" that receive()
// checks, since GDBus passes on only the calls described here.
constexpr const char* kIntrospection =
    "<node><interface name='org.kavlin.KwinWindows'><method name='Report'>"
    "<arg type='s' name='windows' direction='in'/></method></interface></node>";
// KWin answers within milliseconds; a compositor that does not must not hold
// up the program's one answer.
constexpr int kCallTimeoutMs = 2000;
// Bounds only the wait for the report, which begins once the run call is answered; each bus call
// has its own limit.
constexpr unsigned kReportTimeoutMs = 2000;

// A null error is possible: a loadScript reply that carries a negative id is a failure without a
// GError.
std::string errorText(const GError* error) { return error ? error->message : "no reason given"; }

// Returns a reply the caller must unref, or null with `error` set. Without auto-start, asking
// cannot launch KWin in a session that does not run it.
GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* parameters,
               GError** error) {
    return g_dbus_connection_call_sync(bus, kKwin, path, interface, method, parameters, nullptr,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, error);
}

// Asks the bus itself rather than KWin, so this works without KWin running. No answer counts as
// no.
bool kwinOnBus(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kKwin), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

bool kdeDesktop() {
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktops) return false;
    // A colon-separated list.
    std::string_view rest = desktops;
    // For "ubuntu:KDE" the first pass compares "ubuntu" and drops it with its colon, the second
    // finds "KDE". Whole entries are compared, so "KDE2" does not match.
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        if (rest.substr(0, colon) == "KDE") return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// What the script sends: kept until it is taken.
struct Reception {
    std::optional<std::string> report;
};

void receive(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto* reception = static_cast<Reception*>(data);
    if (std::string_view(method) == kReportMethod && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
        // "&s" lends a pointer into `parameters`, so the text is copied into the report before
        // this call ends.
        const char* text = nullptr;
        g_variant_get(parameters, "(&s)", &text);
        reception->report = text;
    }
    // The caller gets an empty reply in either case; this also gives up the invocation, which must
    // not be used afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kReceiver = {receive, nullptr, nullptr, {}};

// A script file KWin can read: the user's runtime folder, else /tmp.
std::optional<std::string> writeScript(const std::string& text) {
    // mkstemps() needs the six X's right before the suffix, whose length is the 3 below (".js").
    // It replaces them in place, so `path` then names the file really made.
    std::string path = std::string(g_get_user_runtime_dir()) + "/kavlin-kwin-XXXXXX.js";
    const int fd = mkstemps(path.data(), 3);
    if (fd < 0) return std::nullopt;
    bool written = writeAll(fd, text);
    // close() can report a write that failed late, so its result counts too. It stands first in
    // the condition so that the descriptor is closed even after a failed write.
    written = close(fd) == 0 && written;
    if (!written) {
        unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

// Runs a loaded script: KWin 5 serves it at /ID, KWin 6 at /Scripting/ScriptID.
bool runScript(GDBusConnection* bus, int id, GError** error) {
    // Script 7 is tried at "/7", then at "/Scripting/Script7". The error of the first try is
    // cleared before the second, as GLib wants an empty one; on failure the caller sees the last.
    for (const std::string& path : {"/" + std::to_string(id), "/Scripting/Script" + std::to_string(id)}) {
        g_clear_error(error);
        if (GVariant* reply = call(bus, path.c_str(), "org.kde.kwin.Script", "run", nullptr, error)) {
            g_variant_unref(reply);
            return true;
        }
    }
    return false;
}

// The X clients' window ids, as Xwayland lists them (KWin is its window
// manager); none without an X display.
std::vector<uint32_t> xClientWindows() {
    if (!std::getenv("DISPLAY")) return {};
    std::unique_ptr<x11::Connection> connection = x11::Connection::open();
    if (!connection) return {};
    std::lock_guard lock(connection->mutex());
    std::vector<uint32_t> ids;
    for (const x11::ClientWindow& window : x11::clientWindows(*connection))
        ids.push_back(static_cast<uint32_t>(window.id));
    return ids;
}

}  // namespace

// The connection is needed only for the check; askKwin() takes its own reference for each
// question.
std::unique_ptr<KwinWindowServer> KwinWindowServer::ofSession() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!bus) return nullptr;
    const bool kde = kdeDesktop() || kwinOnBus(bus);
    g_object_unref(bus);
    if (!kde) return nullptr;
    return std::unique_ptr<KwinWindowServer>(new KwinWindowServer());
}

std::optional<std::string> KwinWindowServer::askKwin() {
    std::lock_guard lock(mutex_);
    // The script's call is dispatched to this context, which only this
    // thread runs, for as long as the object is registered.
    GMainContext* context = g_main_context_new();
    // Must come before the registration, which binds the object's calls to the context that is the
    // thread's default at that moment.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    Reception reception;
    std::optional<std::string> failure;
    guint registration = 0;
    std::optional<std::string> scriptPath;
    // The process id and the counter keep names apart between programs and between questions, such
    // as "kavlin-windows-4242-2" for the second question of process 4242. The counter is guarded
    // by mutex_.
    const std::string plugin = "kavlin-windows-" + std::to_string(getpid()) + "-" + std::to_string(++scripts_);
    bool loaded = false;

    if (!bus) failure = "the session bus cannot be reached: " + errorText(error);
    if (!failure) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        // Registered before the script is loaded, so that its call finds a receiver. The object
        // points at the local `reception`, so it must be unregistered before this function
        // returns.
        registration = g_dbus_connection_register_object(bus, kReportPath, node->interfaces[0], &kReceiver, &reception,
                                                         nullptr, &error);
        g_dbus_node_info_unref(node);
        if (registration == 0) failure = "the windows cannot be received: " + errorText(error);
    }
    if (!failure) {
        // The unique name leads the script straight to this connection; no well-known name has to
        // be owned.
        scriptPath = writeScript(
            kwin::windowScript(g_dbus_connection_get_unique_name(bus), kReportPath, kReportInterface, kReportMethod,
                               xClientWindows()));
        if (!scriptPath) failure = "its script cannot be written";
    }
    if (!failure) {
        g_clear_error(&error);
        GVariant* reply = call(bus, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                               g_variant_new("(ss)", scriptPath->c_str(), plugin.c_str()), &error);
        // Stays -1 when the call fails or the reply has another type, so both end in the failure
        // below.
        int id = -1;
        if (reply) {
            if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(i)"))) g_variant_get(reply, "(i)", &id);
            g_variant_unref(reply);
        }
        // Any reply counts as loaded, so the script is unloaded even if its id is unusable or
        // running it fails.
        loaded = reply != nullptr;
        if (id < 0)
            failure = "KWin did not load the script: " + errorText(error);
        else if (!runScript(bus, id, &error))
            failure = "KWin did not run the script: " + errorText(error);
    }
    if (!failure) {
        bool late = false;
        // Attached to the private context, since that is the only one iterated here. It wakes the
        // blocking iteration below when no report comes.
        GSource* timeout = g_timeout_source_new(kReportTimeoutMs);
        g_source_set_callback(
            timeout,
            [](gpointer data) {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &late, nullptr);
        g_source_attach(timeout, context);
        while (!reception.report && !late) g_main_context_iteration(context, TRUE);
        // The source points at the local `late`, so it goes before that does; destroying one that
        // has already fired is harmless.
        g_source_destroy(timeout);
        g_source_unref(timeout);
        if (!reception.report) failure = "KWin's script sent no windows within 2 s";
    }

    // From here on the cleanup runs for failures too, each step only if its counterpart was done.
    // Unloading goes by the plugin name, not the id.
    if (loaded) {
        g_clear_error(&error);
        if (GVariant* reply = call(bus, "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                                   g_variant_new("(s)", plugin.c_str()), &error))
            g_variant_unref(reply);
    }
    // Kept until now because KWin opens the file itself, by this path.
    if (scriptPath) unlink(scriptPath->c_str());
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    g_clear_error(&error);
    if (bus) g_object_unref(bus);
    // A call that came in late finds no one to dispatch to.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    // Said once, after the cleanup; callers only see that there is no report.
    if (failure) sayOnStandardError("KWin's windows are unknown: " + *failure);
    return reception.report;
}

std::vector<WindowInfo> KwinWindowServer::windows() {
    const std::optional<std::string> report = askKwin();
    if (!report) return {};
    // Without exceptions, malformed text parses to a discarded value. That is no array, so
    // reportedWindows() returns an empty list.
    std::vector<WindowInfo> windows =
        kwin::reportedWindows(nlohmann::json::parse(*report, nullptr, /*allow_exceptions=*/false));
    x11::nameOwnersByExecutable(windows);
    return windows;
}

// Searches hidden windows too, and costs a whole script run. Moving out is fine, as the list is a
// temporary that lives until the loop ends.
std::optional<WindowInfo> KwinWindowServer::window(uint32_t number) {
    for (WindowInfo& window : windows())
        if (window.number == number) return std::move(window);
    return std::nullopt;
}

std::optional<Rect> KwinWindowServer::windowBounds(uint32_t number) {
    const std::optional<WindowInfo> found = window(number);
    if (!found) return std::nullopt;
    return found->bounds;
}

// Erasing keeps the order of the rest, so the list stays front to back.
std::vector<WindowInfo> KwinWindowServer::onScreenWindows() {
    std::vector<WindowInfo> windows = this->windows();
    std::erase_if(windows, [](const WindowInfo& window) { return !window.onScreen; });
    return windows;
}

}  // namespace kavlin
