// A device session, a microphone's or a camera's, whose start the test
// scripts and whose samples it hands in. They reach the receiver as a real
// device's do: through a ReceiverSlot, queued on the receiver's queue, and
// dropped by the slot's rule while too many wait.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "contracts/media/device_session.h"
#include "contracts/media/receiver_slot.h"

namespace kavlin::scripted {

class ScriptedDeviceSession final : public DeviceSession {
public:
    // `mostWaiting` as the slot of the device this session stands for.
    explicit ScriptedDeviceSession(std::string deviceId, std::optional<int> mostWaiting = std::nullopt)
        : deviceId(std::move(deviceId)), receiver_(mostWaiting) {}

    void setReceiver(std::weak_ptr<SampleReceiver> receiver, std::shared_ptr<dispatch::SerialQueue> queue) override;
    std::optional<Error> start() override;
    void stop() override;

    // Hands a sample to the slot, as the device's thread does, and returns
    // at once.
    void handIn(const SampleBuffer& sample) { receiver_.deliver(sample); }
    // Waits until the receiver's queue has handled what was handed in.
    void drain();
    // Hands a sample in and waits until it has been handled (or dropped).
    void deliver(const SampleBuffer& sample) {
        handIn(sample);
        drain();
    }
    std::shared_ptr<dispatch::SerialQueue> queue();

    const std::string deviceId;
    std::optional<Error> startError;
    bool running = false;
    int startCalls = 0;
    int stopCalls = 0;

private:
    ReceiverSlot receiver_;
    std::mutex mutex_;
    std::shared_ptr<dispatch::SerialQueue> queue_;
};

}  // namespace kavlin::scripted
