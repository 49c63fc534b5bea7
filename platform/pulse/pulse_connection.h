// One connection to the sound server through the PulseAudio API (PulseAudio
// itself or PipeWire's PulseAudio server), served by a threaded main loop.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>
#include <string>

#include "contracts/media/error.h"

namespace kavlin::pulse {

inline constexpr const char* kPulseErrorDomain = "PulseAudio";

// A connection that questions can be put to: the caller sends them on the
// context and awaits each operation.
class ServerQuestions {
public:
    virtual ~ServerQuestions() = default;
    virtual pa_context* context() const = 0;
    // Waits until the operation has run its callbacks, or was cancelled
    // because the connection failed; false then.
    virtual bool await(pa_operation* operation) = 0;
    // From an operation's callback: the answer is complete.
    virtual void wake() = 0;
};

class PulseConnection final : public ServerQuestions {
public:
    // The server that PULSE_SERVER or the user's configuration names; nothing,
    // with `error` set, when none answers within a few seconds. A server is
    // never started for us.
    static std::shared_ptr<PulseConnection> connect(const std::string& clientName, Error& error);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const override { return context_; }

    // Holds the loop's lock; every call into the context needs it. Never taken
    // on the loop's own thread (callbacks already run under it).
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection) : mainloop_(connection.mainloop_) {
            pa_threaded_mainloop_lock(mainloop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    // With the lock held.
    bool await(pa_operation* operation) override;
    // From a callback on the loop's thread: wakes the waiting caller.
    void wake() override { pa_threaded_mainloop_signal(mainloop_, 0); }
    bool isAlive() const;
    Error lastError(const std::string& what) const;

private:
    PulseConnection() = default;

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace kavlin::pulse
