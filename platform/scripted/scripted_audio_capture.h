// Microphones whose list, default, failures and buffers the test scripts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/scripted/scripted_device_session.h"
#include "contracts/media/capture_device.h"

namespace kavlin::scripted {

class ScriptedAudioCaptureDevices final : public AudioCaptureDevices {
public:
    std::vector<CaptureDevice> devices() override { return discovered; }
    std::optional<CaptureDevice> defaultDevice() override { return defaultMicrophone; }
    std::shared_ptr<DeviceSession> openSession(const CaptureDevice& device, Error& error) override;

    std::vector<CaptureDevice> discovered;
    std::optional<CaptureDevice> defaultMicrophone;
    std::optional<Error> inputError;
    // Applied to each session as it is made.
    std::function<void(ScriptedDeviceSession&)> createSessionHook;
    std::vector<std::shared_ptr<ScriptedDeviceSession>> sessions;
};

}  // namespace kavlin::scripted
