// The computer's sound as the test scripts it: its streams, their answers and
// their buffers, which reach the receiver through a ReceiverSlot as the sound
// server's do.
#pragma once

#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <vector>

#include "contracts/media/system_audio.h"
#include "contracts/media/receiver_slot.h"

namespace kavlin::scripted {

class ScriptedSystemAudioStream final : public SystemAudioStream {
public:
    explicit ScriptedSystemAudioStream(SystemAudioSettings settings = {}) : settings(std::move(settings)) {}

    void setReceiver(std::weak_ptr<SampleReceiver> receiver, std::shared_ptr<dispatch::SerialQueue> queue) override;
    void start(CaptureCompletion completion) override;
    void stop() override { ++stopCalls; }

    // Hands a buffer to the slot and waits until the receiver's queue has
    // handled it.
    void deliver(const SampleBuffer& sample);

    const SystemAudioSettings settings;
    std::optional<Error> startError;
    int startCalls = 0;
    int stopCalls = 0;

private:
    ReceiverSlot receiver_;
    std::mutex mutex_;
    std::shared_ptr<dispatch::SerialQueue> queue_;
};

class ScriptedSystemAudioCapture final : public SystemAudioCapture {
public:
    std::shared_ptr<SystemAudioStream> createStream(const SystemAudioSettings& settings) override;

    std::vector<std::shared_ptr<ScriptedSystemAudioStream>> streams;
};

}  // namespace kavlin::scripted
