/*
 * Runs a PipeWire loop on its own thread and turns the server's asynchronous answers into waits
 * with a time limit. open() makes the loop, the context and the core in that order, and the
 * destructor undoes them in reverse once the thread has stopped. Waiting callers hold the loop
 * lock, which is given up while they sleep; that lets the loop's thread run the core events, which
 * set a flag and signal.
 */
#include "platform/pipewire/pipewire_connection.h"

#include <errno.h>
#include <pipewire/pipewire.h>
#include <time.h>

#include <cstring>
#include <string>

namespace kavlin::pipewire {

// The core links this hook into its list of listeners, so it must stay at one address until it is
// removed.
struct PipeWireConnection::CoreListener {
    spa_hook hook{};
};

namespace {

constexpr const char* kDomain = "PipeWire";

void onCoreDone(void* data, uint32_t id, int seq);
void onCoreError(void* data, uint32_t id, int seq, int res, const char* message);

// PipeWire keeps a pointer to this table, so it has to outlive every connection. Events left null
// are not delivered.
const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = onCoreDone;
    events.error = onCoreError;
    return events;
}();

}  // namespace

// Reached from the loop's thread through the listeners below.
struct ConnectionEvents {
    static void done(PipeWireConnection& connection, uint32_t id, int seq) {
        // A late answer to a round trip that timed out carries an older number and must not
        // complete the current one.
        if (id != PW_ID_CORE || seq != connection.pendingSync_) return;
        connection.synced_ = true;
        connection.signal();
    }
    static void error(PipeWireConnection& connection, uint32_t id, int res) {
        // Only the core's own broken pipe ends the connection; errors of
        // single objects are reported by those objects.
        if (id != PW_ID_CORE || res != -EPIPE) return;
        connection.broken_ = true;
        connection.signal();
    }
};

namespace {

void onCoreDone(void* data, uint32_t id, int seq) {
    ConnectionEvents::done(*static_cast<PipeWireConnection*>(data), id, seq);
}

void onCoreError(void* data, uint32_t id, int, int res, const char*) {
    ConnectionEvents::error(*static_cast<PipeWireConnection*>(data), id, res);
}

}  // namespace

std::shared_ptr<PipeWireConnection> PipeWireConnection::connect(Error& error) { return open(-1, error); }

std::shared_ptr<PipeWireConnection> PipeWireConnection::connectDescriptor(int fd, Error& error) {
    return open(fd, error);
}

std::shared_ptr<PipeWireConnection> PipeWireConnection::open(int fd, Error& error) {
    pw_init(nullptr, nullptr);
    // The constructor is private, which rules out make_shared. From here on an early return runs
    // the destructor, which copes with members that are still null.
    std::shared_ptr<PipeWireConnection> connection(new PipeWireConnection());
    connection->loop_ = pw_thread_loop_new("kavlin.pipewire", nullptr);
    if (!connection->loop_) {
        error = Error{kDomain, errno, std::string("Cannot make the PipeWire loop: ") + std::strerror(errno)};
        return nullptr;
    }
    connection->context_ = pw_context_new(pw_thread_loop_get_loop(connection->loop_), nullptr, 0);
    if (!connection->context_) {
        error = Error{kDomain, errno, std::string("Cannot make the PipeWire context: ") + std::strerror(errno)};
        return nullptr;
    }
    // Once the thread runs, the context and the core may only be touched with the loop locked.
    if (pw_thread_loop_start(connection->loop_) < 0) {
        error = Error{kDomain, errno, "Cannot start the PipeWire loop"};
        return nullptr;
    }
    // Declared after the connection, so a failed return unlocks before the destructor stops the
    // thread; stopping it with the lock held could hang.
    Lock lock(*connection);
    connection->core_ = fd < 0 ? pw_context_connect(connection->context_, nullptr, 0)
                               : pw_context_connect_fd(connection->context_, fd, nullptr, 0);
    if (!connection->core_) {
        error = Error{kDomain, errno, std::string("No PipeWire server: ") + std::strerror(errno)};
        return nullptr;
    }
    connection->coreListener_ = std::make_unique<CoreListener>();
    pw_core_add_listener(connection->core_, &connection->coreListener_->hook, &kCoreEvents, connection.get());
    return connection;
}

PipeWireConnection::~PipeWireConnection() {
    // This joins the thread, so no event can arrive during the rest and no lock is needed. It must
    // not run on the loop's own thread.
    if (loop_) pw_thread_loop_stop(loop_);
    if (coreListener_) spa_hook_remove(&coreListener_->hook);
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

PipeWireConnection::Lock::Lock(const PipeWireConnection& connection) : loop_(connection.loop_) {
    pw_thread_loop_lock(loop_);
}

PipeWireConnection::Lock::~Lock() { pw_thread_loop_unlock(loop_); }

bool PipeWireConnection::roundTrip(double seconds) {
    if (broken_) return false;
    synced_ = false;
    // The held lock keeps the answer from being handled before its number is stored here.
    pendingSync_ = pw_core_sync(core_, PW_ID_CORE, 0);
    timespec deadline;
    // One absolute deadline for the whole wait, so that repeated wake-ups do not lengthen it.
    pw_thread_loop_get_time(loop_, &deadline, static_cast<int64_t>(seconds * SPA_NSEC_PER_SEC));
    // The signal is shared with the streams on this connection, so waking up does not mean this
    // sync was answered.
    while (!synced_ && !broken_) {
        if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) return false;
    }
    return synced_;
}

bool PipeWireConnection::wait(double seconds) {
    timespec deadline;
    pw_thread_loop_get_time(loop_, &deadline, static_cast<int64_t>(seconds * SPA_NSEC_PER_SEC));
    // Waits once and checks no condition: true means only that something woke it, so the caller
    // must look at its own state again.
    return pw_thread_loop_timed_wait_full(loop_, &deadline) == 0;
}

void PipeWireConnection::signal() { pw_thread_loop_signal(loop_, false); }

}  // namespace kavlin::pipewire
