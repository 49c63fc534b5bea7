/*
 * Sets up a screen cast over D-Bus by three portal requests in a fixed order, CreateSession,
 * SelectSources and Start, and reads the node, size and restore token from the last answer. Each
 * goes through request, which listens for the answer, makes the call and runs a private main
 * context until the answer, a timeout or the loss of the portal. The session owns its bus
 * connection, and openPipeWireRemote and the closing call in the destructor use that same one.
 */
#include "platform/portal/screen_cast_session.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/process_output.h"
#include "platform/glib/glib_ownership.h"

namespace kavlin::portal {

namespace {

// The codes used with this domain are 1 for a portal that cannot be reached, 2 for no answer, 3
// for a cancelled choice, 4 for a failed or unusable answer and 5 for no PipeWire connection.
constexpr const char* kDomain = "ScreenCastPortal";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

// The sources and the cursor mode are single bits of the portal's flags, which portalOffers tests
// with &; the persist mode is a plain number.
constexpr uint32_t kMonitorSources = 1;
constexpr uint32_t kWindowSources = 2;
constexpr uint32_t kPersistUntilRevoked = 2;
constexpr uint32_t kCursorAsMetadata = 4;

// A method call is answered at once, and so is a request that shows no
// dialog; Start's answer may wait for a person to choose in the portal's
// dialog, but not forever: a dialog that failed to appear leaves the portal
// silent.
constexpr int kCallTimeoutMs = 10000;
constexpr guint kAnswerTimeoutSeconds = 10;
// request compares its timeout with this value to tell a wait for a person from the others, so it
// must stay different from kAnswerTimeoutSeconds.
constexpr guint kChoiceTimeoutSeconds = 120;
// How often a wait for an answer looks whether the bus is still there.
constexpr guint kBusCheckMs = 200;

Error portalError(long code, const std::string& description) { return Error{kDomain, code, description}; }

std::string unreachableMessage(const GError* error) {
    return std::string("The ScreenCast portal does not answer (") + error->message +
           "); on a Wayland desktop screen recording needs xdg-desktop-portal with a backend for this desktop";
}

// Request objects live at a path the caller can know before the call, so the
// answer cannot come before we listen for it.
std::string requestPath(GDBusConnection* connection, const std::string& token) {
    // The bus gives unique names such as :1.42. The + 1 skips the colon and the loop replaces the
    // dot, so the path ends in /request/1_42/ and the token.
    std::string sender = g_dbus_connection_get_unique_name(connection) + 1;
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// The process id and a counter keep tokens apart, in characters a D-Bus path allows: process 500
// gets kavlin500_1, then kavlin500_2.
std::string newToken() {
    static std::atomic<unsigned> counter{0};
    return "kavlin" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// Filled in by the signal and timer callbacks of request. They run only while the calling thread
// iterates its own context, so no lock is needed.
struct Answer {
    bool arrived = false;
    bool timedOut = false;
    bool portalGone = false;  // the portal left the bus, or the bus closed
    // Starts as a failure; only an answer that brings 0 counts as success.
    uint32_t code = 2;
    GVariantRef results;
    GDBusConnection* connection = nullptr;
};

// Calls one method that answers through a Request object, and waits for that
// answer on a main context of this call's own, at most `timeoutSeconds`, and
// no longer than the portal and the bus are there.
std::optional<GVariantRef> request(GDBusConnection* connection, const char* method, GVariant* parameters,
                                   const std::string& token, guint timeoutSeconds, Error& error) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers a signal to the context that was the thread's default when it was subscribed
    // to, so this has to come before both subscriptions.
    g_main_context_push_thread_default(context);
    Answer answer;
    answer.connection = connection;
    guint ownerSubscription = g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        kPortal, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            const gchar* newOwner = nullptr;
            g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
            // An empty new owner means nobody holds the portal's name any longer. A handover to
            // another process names a new owner and does not end the wait.
            if (!newOwner || !*newOwner) static_cast<Answer*>(data)->portalGone = true;
        },
        &answer, nullptr);
    // Subscribed before the call is made: an answer that comes while the call still blocks is
    // queued on the context, and the loop below picks it up.
    guint subscription = g_dbus_connection_signal_subscribe(
        connection, kPortal, "org.freedesktop.portal.Request", "Response", requestPath(connection, token).c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            auto& answer = *static_cast<Answer*>(data);
            GVariant* results = nullptr;
            // The @ format gives a reference of our own to the results, which stay valid after the
            // signal's parameters are gone.
            g_variant_get(parameters, "(u@a{sv})", &answer.code, &results);
            answer.results.reset(results);
            answer.arrived = true;
        },
        &answer, nullptr);

    GError* callError = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, kPortal, kPortalPath, kScreenCast, method, parameters,
                                    G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &callError);
    if (reply) {
        // The reply carries just the path of the request, which requestPath has worked out
        // already; the answer proper comes by signal.
        g_variant_unref(reply);
        // The time runs from here, after the call has returned, so it comes on top of the call's
        // own: CreateSession can take nearly 10 s for the call and 10 s more for its answer.
        GSource* timeout = g_timeout_source_new_seconds(timeoutSeconds);
        g_source_set_callback(
            timeout,
            [](gpointer data) {
                static_cast<Answer*>(data)->timedOut = true;
                return G_SOURCE_REMOVE;
            },
            &answer, nullptr);
        g_source_attach(timeout, context);
        // A bus that closes sends no signal to this context: it is looked at.
        GSource* busCheck = g_timeout_source_new(kBusCheckMs);
        g_source_set_callback(
            busCheck,
            [](gpointer data) -> gboolean {
                auto& answer = *static_cast<Answer*>(data);
                if (g_dbus_connection_is_closed(answer.connection)) answer.portalGone = true;
                return G_SOURCE_CONTINUE;
            },
            &answer, nullptr);
        // The iteration below blocks until some source is ready. This one wakes it about every 200
        // ms, so a closed bus ends the wait long before the timeout.
        g_source_attach(busCheck, context);
        while (!answer.arrived && !answer.timedOut && !answer.portalGone) g_main_context_iteration(context, TRUE);
        // Both timers hold the address of answer, so they are destroyed before it goes out of
        // scope.
        g_source_destroy(busCheck);
        g_source_unref(busCheck);
        g_source_destroy(timeout);
        g_source_unref(timeout);
    }
    // Reached after a failed call as well, since the subscriptions were made before it and point
    // to answer too.
    g_dbus_connection_signal_unsubscribe(connection, subscription);
    g_dbus_connection_signal_unsubscribe(connection, ownerSubscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    if (callError) {
        GErrorRef owned(callError);
        error = portalError(1, unreachableMessage(callError));
        return std::nullopt;
    }
    // arrived counts for more than portalGone: an answer that came just before the portal left the
    // bus is still used.
    if (!answer.arrived && answer.portalGone) {
        error = portalError(2, std::string("The ScreenCast portal went away before it answered ") + method +
                                   ": the desktop session or its portal ended");
        return std::nullopt;
    }
    if (!answer.arrived) {
        error = portalError(2, std::string("The ScreenCast portal did not answer ") + method + " within " +
                                   std::to_string(timeoutSeconds) + " s" +
                                   (timeoutSeconds == kChoiceTimeoutSeconds
                                        ? ": no screen was chosen, or the portal could not show its dialog"
                                        : ""));
        return std::nullopt;
    }
    // The Response signal brings 0 for success and 1 for a choice the person cancelled; any other
    // code is treated as a failure of the portal.
    if (answer.code == 1) {
        error = portalError(3, "Screen recording was not allowed: the choice of a screen was cancelled");
        return std::nullopt;
    }
    if (answer.code != 0) {
        error = portalError(
            4, std::string("The ScreenCast portal could not set up the screen cast (") + method + " failed)");
        return std::nullopt;
    }
    return std::move(answer.results);
}

// The value comes in as a floating reference that the entry takes over, and the builder takes over
// the entry in turn, so callers release neither.
GVariant* entry(const char* key, GVariant* value) {
    return g_variant_new_dict_entry(g_variant_new_string(key), g_variant_new_variant(value));
}

GVariant* tokenEntry(const char* key, const std::string& value) {
    return entry(key, g_variant_new_string(value.c_str()));
}

GVariant* uintEntry(const char* key, uint32_t value) { return entry(key, g_variant_new_uint32(value)); }

// The first stream of Start's answer: the monitor or window chosen, with its
// size; a monitor without a position is taken to lie at the origin, and
// that is said. KDE's portal tells no size of a window's stream: it is left
// at 0 for the stream's first picture to tell.
std::optional<std::string> readOutput(GVariant* results, bool window, ScreenCastOutput& output) {
    GVariantRef streams(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
    if (!streams || g_variant_n_children(streams.get()) == 0) return "The ScreenCast portal gave no screen to record";
    GVariantRef first(g_variant_get_child_value(streams.get(), 0));
    GVariant* properties = nullptr;
    g_variant_get(first.get(), "(u@a{sv})", &output.nodeId, &properties);
    // Gives back the reference to the properties on each of the returns below.
    GVariantRef owned(properties);
    bool sized = g_variant_lookup(properties, "size", "(ii)", &output.width, &output.height);
    // A size that was told has to be positive for either source, and an untold one passes for a
    // window alone. So a window told as 0 by 0 is refused, while a window told nothing goes on.
    if (sized ? output.width <= 0 || output.height <= 0 : !window)
        return "The ScreenCast portal did not say the size of the screen it shares";
    // A window's stream has no place on the desktop.
    if (!g_variant_lookup(properties, "position", "(ii)", &output.x, &output.y) && !window)
        sayOnStandardError("The ScreenCast portal did not say where the shared screen lies; taken to be at 0,0");
    return std::nullopt;
}

// One flag property of the ScreenCast portal (AvailableCursorModes,
// AvailableSourceTypes); a portal that cannot tell is taken to offer none.
bool portalOffers(GDBusConnection* connection, const char* property, uint32_t flag) {
    GVariant* reply =
        g_dbus_connection_call_sync(connection, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", kScreenCast, property), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (!reply) return false;
    GVariantRef owned(reply);
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    GVariantRef flags(value);
    // The type is checked first, because g_variant_get_uint32 may only be called on that type.
    // Flags of 7 contain the flag 4 (7 & 4 = 4), and flags of 3 do not (3 & 4 = 0).
    return g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) && (g_variant_get_uint32(value) & flag);
}

// Gives a reference the caller has to release, or null with error set. GLib by default ends the
// process when a connection from g_bus_get closes; one made by address does not do that, so the
// loss of the bus can be reported as an error.
GDBusConnection* connectSessionBus(Error& error) {
    GError* gerror = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &gerror);
    if (!address) {
        GErrorRef owned(gerror);
        error = portalError(1, unreachableMessage(gerror));
        return nullptr;
    }
    // A connection of our own: its signals reach the main context of the
    // thread that listens, whatever else in the process uses the bus.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &gerror);
    g_free(address);
    if (!connection) {
        GErrorRef owned(gerror);
        error = portalError(1, unreachableMessage(gerror));
    }
    return connection;
}

}  // namespace

std::unique_ptr<ScreenCastSession> ScreenCastSession::open(Source source,
                                                           const std::optional<std::string>& restoreToken,
                                                           Error& error) {
    // Made first, so that an early return runs the destructor and releases whatever was set up by
    // then.
    std::unique_ptr<ScreenCastSession> session(new ScreenCastSession);
    session->connection_ = connectSessionBus(error);
    if (!session->connection_) return nullptr;
    GDBusConnection* connection = session->connection_;

    // A portal without window sources (the wlroots one) gives a monitor.
    session->source_ = source == Source::window && portalOffers(connection, "AvailableSourceTypes", kWindowSources)
                           ? Source::window
                           : Source::monitor;

    // request listens at the path made from this token, so it has to be the same one that goes
    // into the options as handle_token. The session's handle gets a token of its own.
    std::string token = newToken();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add_value(&options, tokenEntry("handle_token", token));
    g_variant_builder_add_value(&options, tokenEntry("session_handle_token", newToken()));
    auto created =
        request(connection, "CreateSession", g_variant_new("(a{sv})", &options), token, kAnswerTimeoutSeconds, error);
    if (!created) return nullptr;
    const gchar* sessionPath = nullptr;
    if (!g_variant_lookup(created->get(), "session_handle", "&s", &sessionPath)) {
        error = portalError(4, "The ScreenCast portal made no session");
        return nullptr;
    }
    // Copied, because the string belongs to the answer in created. Once it is set, the destructor
    // also closes the portal's session on the returns below.
    session->sessionPath_ = sessionPath;
    // Points into sessionPath_, which must not change while the next two requests use it.
    const char* path = session->sessionPath_.c_str();

    // Each request gets a new token, so that it listens at a path of its own. g_variant_new used
    // up the options builder with the last call, which is why it is initialised again.
    token = newToken();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add_value(&options, tokenEntry("handle_token", token));
    g_variant_builder_add_value(
        &options, uintEntry("types", session->source_ == Source::window ? kWindowSources : kMonitorSources));
    g_variant_builder_add_value(&options, uintEntry("persist_mode", kPersistUntilRevoked));
    // The pointer is never drawn into the pictures; as metadata it gives the
    // recording its position and shape.
    session->cursorMetadata_ = portalOffers(connection, "AvailableCursorModes", kCursorAsMetadata);
    if (session->cursorMetadata_) g_variant_builder_add_value(&options, uintEntry("cursor_mode", kCursorAsMetadata));
    // With a token from an earlier session the portal can restore that choice without asking; an
    // empty one is left out, as if none had been kept.
    if (restoreToken && !restoreToken->empty())
        g_variant_builder_add_value(&options, tokenEntry("restore_token", *restoreToken));
    if (!request(connection, "SelectSources", g_variant_new("(oa{sv})", path, &options), token, kAnswerTimeoutSeconds,
                 error))
        return nullptr;

    token = newToken();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add_value(&options, tokenEntry("handle_token", token));
    auto started = request(connection, "Start", g_variant_new("(osa{sv})", path, "", &options), token,
                           kChoiceTimeoutSeconds, error);
    if (!started) return nullptr;
    if (std::optional<std::string> problem =
            readOutput(started->get(), session->source_ == Source::window, session->output_)) {
        error = portalError(4, *problem);
        return nullptr;
    }
    // Taken from the source settled above rather than from the one asked for, so a monitor given
    // in place of a window keeps its desktop positions.
    session->output_.window = session->source_ == Source::window;
    const gchar* newRestoreToken = nullptr;
    // The token is optional. Without one restoreToken_ stays empty, and the capture service then
    // leaves the stored token as it is.
    if (g_variant_lookup(started->get(), "restore_token", "&s", &newRestoreToken))
        session->restoreToken_ = newRestoreToken;
    return session;
}

// Closes the portal's session before it releases the connection that the session was made on. A
// failed close is ignored, as there is nobody to tell, and the call can block for up to
// kCallTimeoutMs.
ScreenCastSession::~ScreenCastSession() {
    if (!connection_) return;
    if (!sessionPath_.empty()) {
        GVariant* reply = g_dbus_connection_call_sync(connection_, kPortal, sessionPath_.c_str(),
                                                      "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }
    g_object_unref(connection_);
}

// Each call asks the portal for a connection, and the caller owns the descriptor it returns. On
// failure the result is -1, with error set.
int ScreenCastSession::openPipeWireRemote(Error& error) const {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GUnixFDList* descriptors = nullptr;
    GError* gerror = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection_, kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", sessionPath_.c_str(), &options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &descriptors, nullptr, &gerror);
    if (!reply) {
        GErrorRef owned(gerror);
        error = portalError(5, std::string("The ScreenCast portal gave no PipeWire connection: ") + gerror->message);
        return -1;
    }
    // The reply holds a place in the list of descriptors sent beside it, not a descriptor: 0 means
    // the first in the list.
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // g_unix_fd_list_get returns a duplicate, so fd stays open when the list is released on the
    // next line.
    int fd = descriptors ? g_unix_fd_list_get(descriptors, index, &gerror) : -1;
    if (descriptors) g_object_unref(descriptors);
    if (fd < 0) {
        // gerror is still null when the reply came without a list, and g_error_free must not be
        // given null.
        if (gerror) g_error_free(gerror);
        error = portalError(5, "The ScreenCast portal gave no PipeWire connection");
    }
    return fd;
}

}  // namespace kavlin::portal
