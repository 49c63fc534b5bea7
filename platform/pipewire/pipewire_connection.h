// One connection to a PipeWire server, served by a thread of its own. Every
// call into PipeWire on its objects happens with the loop locked.
#pragma once

#include <memory>
#include <mutex>

#include "contracts/media/error.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;

namespace kavlin::pipewire {

struct ConnectionEvents;

class PipeWireConnection {
public:
    // The session's server (its socket in XDG_RUNTIME_DIR), or nothing with
    // `error` set when there is none.
    static std::shared_ptr<PipeWireConnection> connect(Error& error);
    // A server reached through a descriptor handed over by someone else, as
    // the ScreenCast portal does. The connection owns the descriptor.
    static std::shared_ptr<PipeWireConnection> connectDescriptor(int fd, Error& error);
    ~PipeWireConnection();

    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    pw_thread_loop* loop() const { return loop_; }
    pw_core* core() const { return core_; }

    // Holds the loop locked for its lifetime.
    class Lock {
    public:
        explicit Lock(const PipeWireConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* loop_;
    };

    // With the loop locked: waits until everything asked of the server so
    // far has been answered. False when the server did not answer within
    // `seconds` or the connection broke.
    bool roundTrip(double seconds);
    // With the loop locked: waits for a signal() or at most `seconds`.
    // False on the time-out.
    bool wait(double seconds);
    // From the loop's thread: wakes wait().
    void signal();

    bool broken() const { return broken_; }

private:
    friend struct ConnectionEvents;
    PipeWireConnection() = default;
    static std::shared_ptr<PipeWireConnection> open(int fd, Error& error);

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    struct CoreListener;
    std::unique_ptr<CoreListener> coreListener_;
    int pendingSync_ = -1;
    bool synced_ = false;
    bool broken_ = false;
};

}  // namespace kavlin::pipewire
