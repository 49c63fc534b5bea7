// The computer's sound as the test scripts it: its streams, their answers and
// their buffers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "contracts/media/system_audio.h"
#include "platform/scripted/delegate_slot.h"

namespace kavlin::scripted {

class ScriptedSystemAudioStream final : public SystemAudioStream {
public:
    explicit ScriptedSystemAudioStream(SystemAudioSettings settings = {}) : settings(std::move(settings)) {}

    void setReceiver(std::weak_ptr<SampleReceiver> receiver, std::shared_ptr<dispatch::SerialQueue> queue) override {
        receiver_.set(std::move(receiver), std::move(queue));
    }
    void start(CaptureCompletion completion) override;
    void stop() override { ++stopCalls; }

    // Hands a buffer to the receiver on its queue and waits until it has been
    // handled.
    void deliver(const SampleBuffer& sample) { receiver_.deliver(sample); }

    const SystemAudioSettings settings;
    std::optional<Error> startError;
    int startCalls = 0;
    int stopCalls = 0;

private:
    DelegateSlot<SampleReceiver> receiver_;
};

class ScriptedSystemAudioCapture final : public SystemAudioCapture {
public:
    std::shared_ptr<SystemAudioStream> createStream(const SystemAudioSettings& settings) override;

    std::vector<std::shared_ptr<ScriptedSystemAudioStream>> streams;
};

}  // namespace kavlin::scripted
