/*
 * Connects to the sound server on a threaded main loop, and closes both again. Waiting follows one
 * pattern: the caller holds the loop lock and sleeps in pa_threaded_mainloop_wait, which releases
 * it meanwhile; callbacks on the loop's thread call wake(), and the sleeper checks its own
 * condition again. A connect that fails halfway leaves the cleanup to the destructor, which copes
 * with a missing context or loop.
 */
#include "platform/pulse/pulse_connection.h"

#include <pulse/rtclock.h>

namespace kavlin::pulse {

namespace {

// A server that accepts the connection but never answers must not hang a
// program that only wanted to know whether there is one.
constexpr pa_usec_t kConnectTimeoutUsec = 5 * PA_USEC_PER_SEC;

struct ConnectWait {
    PulseConnection* connection;
    bool timedOut = false;
};

}  // namespace

std::shared_ptr<PulseConnection> PulseConnection::connect(const std::string& clientName, Error& error) {
    std::shared_ptr<PulseConnection> connection(new PulseConnection);
    connection->mainloop_ = pa_threaded_mainloop_new();
    if (!connection->mainloop_) {
        error = Error{kPulseErrorDomain, PA_ERR_INTERNAL, "Cannot create the sound server's main loop"};
        return nullptr;
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, clientName.c_str());
    connection->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(connection->mainloop_),
                                                        clientName.c_str(), properties);
    pa_proplist_free(properties);
    if (!connection->context_) {
        error = Error{kPulseErrorDomain, PA_ERR_INTERNAL, "Cannot create a sound server context"};
        return nullptr;
    }
    // Set before the loop starts and the context connects, so no state change is missed. The plain
    // pointer keeps the callback from owning the connection.
    pa_context_set_state_callback(
        connection->context_, [](pa_context*, void* userdata) { static_cast<PulseConnection*>(userdata)->wake(); },
        connection.get());
    if (pa_threaded_mainloop_start(connection->mainloop_) < 0) {
        error = Error{kPulseErrorDomain, PA_ERR_INTERNAL, "Cannot start the sound server's main loop"};
        return nullptr;
    }

    // Declared after `connection`, so a failing return releases it before the destructor runs;
    // stopping the loop with the lock held would deadlock.
    Lock lock(*connection);
    // Null picks the default server, and without autospawn a missing server is an error instead of
    // being launched.
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error = connection->lastError("Cannot connect to the sound server");
        return nullptr;
    }
    ConnectWait wait{connection.get()};
    pa_time_event* timer = pa_context_rttime_new(
        connection->context_, pa_rtclock_now() + kConnectTimeoutUsec,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
            auto* wait = static_cast<ConnectWait*>(userdata);
            wait->timedOut = true;
            wait->connection->wake();
        },
        &wait);
    // Without the timer a server that never answers would hang the start.
    if (!timer) {
        error = Error{kPulseErrorDomain, PA_ERR_INTERNAL, "Cannot time the connection to the sound server"};
        return nullptr;
    }
    pa_context_state_t state;
    // Ends when the context is ready, has failed or terminated, or the time is up. If it becomes
    // ready just as the timer fires, ready wins, since that is tested first below.
    while ((state = pa_context_get_state(connection->context_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) &&
           !wait.timedOut)
        pa_threaded_mainloop_wait(connection->mainloop_);
    // The timer points at `wait` on this stack frame, so it is freed before returning, still under
    // the lock.
    pa_threaded_mainloop_get_api(connection->mainloop_)->time_free(timer);
    if (state == PA_CONTEXT_READY) return connection;
    error = wait.timedOut ? Error{kPulseErrorDomain, PA_ERR_TIMEOUT, "The sound server did not answer"}
                          : connection->lastError("Cannot connect to the sound server");
    return nullptr;
}

// Disconnecting changes the context's state, so the callback is cleared first. Stopping the loop
// joins its thread: the lock must be free by then, and the last reference may not be dropped on
// that thread.
PulseConnection::~PulseConnection() {
    if (context_) {
        {
            Lock lock(*this);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
    }
    if (mainloop_) {
        pa_threaded_mainloop_stop(mainloop_);
        pa_threaded_mainloop_free(mainloop_);
    }
}

// Call with the loop lock held. Takes over the caller's reference to `operation`; null, from a
// request that could not be sent, gives false.
bool PulseConnection::await(pa_operation* operation) {
    if (!operation) return false;
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* userdata) { static_cast<PulseConnection*>(userdata)->wake(); }, this);
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(mainloop_);
    // An operation cancelled because the connection was lost gives false. True means only that the
    // server replied; whether the request succeeded is told to the operation's own callback.
    bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

bool PulseConnection::isAlive() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

// The context keeps only its latest error, so call this before using the context again.
Error PulseConnection::lastError(const std::string& what) const {
    int code = pa_context_errno(context_);
    return Error{kPulseErrorDomain, code, what + ": " + pa_strerror(code)};
}

}  // namespace kavlin::pulse
