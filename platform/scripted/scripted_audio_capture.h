// Microphones whose list, default, failures and buffers the test scripts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/scripted/delegate_slot.h"
#include "contracts/media/capture_device.h"

namespace kavlin::scripted {

class ScriptedDeviceInput final : public CaptureDeviceInput {
public:
    explicit ScriptedDeviceInput(CaptureDevice device) : device_(std::move(device)) {}
    const CaptureDevice& device() const override { return device_; }

private:
    const CaptureDevice device_;
};

class ScriptedAudioDataOutput final : public AudioDataOutput {
public:
    void setSampleBufferDelegate(std::weak_ptr<CaptureOutputDelegate> delegate,
                                 std::shared_ptr<dispatch::SerialQueue> queue) override {
        delegate_.set(std::move(delegate), std::move(queue));
    }
    // Hands a buffer to the delegate on its queue and waits until it has been
    // handled.
    void deliver(const SampleBuffer& sample) { delegate_.deliver(sample); }
    std::shared_ptr<dispatch::SerialQueue> queue() { return delegate_.queue(); }

private:
    DelegateSlot<CaptureOutputDelegate> delegate_;
};

class ScriptedCaptureSession final : public CaptureSession {
public:
    bool canAddInput(const CaptureDeviceInput& input) override;
    void addInput(std::shared_ptr<CaptureDeviceInput> input) override;
    bool canAddOutput(const AudioDataOutput& output) override;
    void addOutput(std::shared_ptr<AudioDataOutput> output) override;
    std::optional<Error> startRunning() override;
    void stopRunning() override;

    bool refusesInput = false;
    bool refusesOutput = false;
    std::optional<Error> startError;

    std::shared_ptr<CaptureDeviceInput> input;
    std::shared_ptr<ScriptedAudioDataOutput> output;
    bool running = false;
    int stopCalls = 0;
};

class ScriptedAudioCaptureDevices final : public AudioCaptureDevices {
public:
    std::vector<CaptureDevice> devices() override { return discovered; }
    std::optional<CaptureDevice> defaultDevice() override { return defaultMicrophone; }
    std::shared_ptr<CaptureDeviceInput> createInput(const CaptureDevice& device, Error& error) override;
    std::shared_ptr<CaptureSession> createSession() override;
    std::shared_ptr<AudioDataOutput> createAudioDataOutput() override;

    std::vector<CaptureDevice> discovered;
    std::optional<CaptureDevice> defaultMicrophone;
    std::optional<Error> inputError;
    // Applied to each session as it is made.
    std::function<void(ScriptedCaptureSession&)> createSessionHook;
    std::vector<std::shared_ptr<ScriptedCaptureSession>> sessions;
};

}  // namespace kavlin::scripted
