// A short-lived connection to the sound server whose plain main loop runs on
// the caller's thread: a few questions answered without a second thread, so
// a one-shot program pays for no hand-over between threads.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

#include "platform/pulse/pulse_connection.h"

namespace kavlin::pulse {

class PulseOneShot final : public ServerQuestions {
public:
    // Nothing, with `error` set, when no server answers within a few seconds.
    static std::unique_ptr<PulseOneShot> connect(const std::string& clientName, Error& error);
    ~PulseOneShot() override;
    PulseOneShot(const PulseOneShot&) = delete;
    PulseOneShot& operator=(const PulseOneShot&) = delete;

    pa_context* context() const override { return context_; }
    bool await(pa_operation* operation) override;
    void wake() override {}

private:
    PulseOneShot() = default;
    // Runs the loop until `done` says so; false when the loop failed.
    template <typename Done>
    bool runUntil(Done done);

    pa_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace kavlin::pulse
