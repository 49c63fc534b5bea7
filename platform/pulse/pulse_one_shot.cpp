/*
 * Opens a context on a plain main loop and turns that loop by hand, only while something is
 * awaited. Both connect() and await() wait through runUntil(), so an operation's callback runs
 * inside that wait, on the caller's thread, and has no one to wake. When connect() gives up, the
 * destructor releases whatever was already built.
 */
#include "platform/pulse/pulse_one_shot.h"

#include <pulse/rtclock.h>

namespace kavlin::pulse {

namespace {

// As for the threaded connection: a server that never answers must not hang
// the program.
constexpr pa_usec_t kConnectTimeoutUsec = 5 * PA_USEC_PER_SEC;

}  // namespace

// Tests the condition before each turn, so nothing blocks if it already holds. The 1 lets a turn
// sleep until an event arrives: only a condition that some event can change will end the wait.
template <typename Done>
bool PulseOneShot::runUntil(Done done) {
    while (!done())
        if (pa_mainloop_iterate(mainloop_, 1, nullptr) < 0) return false;
    return true;
}

std::unique_ptr<PulseOneShot> PulseOneShot::connect(const std::string& clientName, Error& error) {
    std::unique_ptr<PulseOneShot> connection(new PulseOneShot);
    connection->mainloop_ = pa_mainloop_new();
    if (!connection->mainloop_) {
        error = Error{kPulseErrorDomain, PA_ERR_INTERNAL, "Cannot create the sound server's main loop"};
        return nullptr;
    }
    connection->context_ = pa_context_new(pa_mainloop_get_api(connection->mainloop_), clientName.c_str());
    if (!connection->context_) {
        error = Error{kPulseErrorDomain, PA_ERR_INTERNAL, "Cannot create a sound server context"};
        return nullptr;
    }
    pa_context* context = connection->context_;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        int code = pa_context_errno(context);
        error = Error{kPulseErrorDomain, code, std::string("Cannot connect to the sound server: ") + pa_strerror(code)};
        return nullptr;
    }
    // The timer keeps this local's address, so it must be freed before the function returns.
    bool timedOut = false;
    pa_time_event* timer = pa_context_rttime_new(
        context, pa_rtclock_now() + kConnectTimeoutUsec,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* flag) { *static_cast<bool*>(flag) = true; },
        &timedOut);
    // Without the timer a server that never answers would hang the program.
    if (!timer) {
        error = Error{kPulseErrorDomain, PA_ERR_INTERNAL, "Cannot time the connection to the sound server"};
        return nullptr;
    }
    connection->runUntil([&] {
        pa_context_state_t state = pa_context_get_state(context);
        return timedOut || state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    pa_mainloop_get_api(connection->mainloop_)->time_free(timer);
    // Tested before the timeout: if both came in the same turn, the connection is kept.
    if (pa_context_get_state(context) == PA_CONTEXT_READY) return connection;
    int code = timedOut ? PA_ERR_TIMEOUT : pa_context_errno(context);
    error = Error{kPulseErrorDomain, code,
                  timedOut ? std::string("The sound server did not answer")
                           : std::string("Cannot connect to the sound server: ") + pa_strerror(code)};
    return nullptr;
}

PulseOneShot::~PulseOneShot() {
    // The context works through the loop's API, so it goes first. Either pointer may be null after
    // a failed connect().
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (mainloop_) pa_mainloop_free(mainloop_);
}

// Takes over the caller's reference. A null operation, which is how the library reports a request
// it could not send, counts as failed.
bool PulseOneShot::await(pa_operation* operation) {
    if (!operation) return false;
    bool ran = runUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    bool done = ran && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    // Still running only if the loop itself failed. Cancelling keeps its callback from being
    // called later with the caller's data.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

}  // namespace kavlin::pulse
