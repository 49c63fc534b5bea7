// Audio capture devices (microphones), each recorded in a device session.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/media/device_session.h"
#include "contracts/media/error.h"

namespace kavlin {

struct CaptureDevice {
    std::string deviceId;
    std::string displayName;
};

// The microphones of the system. Without a sound server there are none.
class AudioCaptureDevices {
public:
    virtual ~AudioCaptureDevices() = default;
    // Every microphone, in an order that stays the same between calls.
    virtual std::vector<CaptureDevice> devices() = 0;
    // The system's default microphone, when it has one.
    virtual std::optional<CaptureDevice> defaultDevice() = 0;
    // A session of the microphone: interleaved float32 at the device's own
    // rate and channel count, each buffer stamped at the capture of its first
    // sample. Nothing, with `error` set, when it cannot be opened.
    virtual std::shared_ptr<DeviceSession> openSession(const CaptureDevice& device, Error& error) = 0;
};

}  // namespace kavlin
