// A device session, a microphone's or a camera's, whose start the test
// scripts and whose samples it hands in.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "contracts/media/device_session.h"
#include "platform/scripted/delegate_slot.h"

namespace kavlin::scripted {

class ScriptedDeviceSession final : public DeviceSession {
public:
    explicit ScriptedDeviceSession(std::string deviceId) : deviceId(std::move(deviceId)) {}

    void setReceiver(std::weak_ptr<SampleReceiver> receiver, std::shared_ptr<dispatch::SerialQueue> queue) override {
        receiver_.set(std::move(receiver), std::move(queue));
    }
    std::optional<Error> start() override;
    void stop() override;

    // Hands a sample to the receiver on its queue and waits until it has been
    // handled.
    void deliver(const SampleBuffer& sample) { receiver_.deliver(sample); }
    std::shared_ptr<dispatch::SerialQueue> queue() { return receiver_.queue(); }

    const std::string deviceId;
    std::optional<Error> startError;
    bool running = false;
    int startCalls = 0;
    int stopCalls = 0;

private:
    DelegateSlot<SampleReceiver> receiver_;
};

}  // namespace kavlin::scripted
