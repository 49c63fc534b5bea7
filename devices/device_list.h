// The microphones as kavlin-devices reports them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contracts/media/capture_device.h"

namespace kavlin::devices {

struct Device {
    std::string id;
    std::string name;
    bool isDefault = false;
};

// Every microphone in discovery order; `isDefault` marks the one whose
// identifier equals the default's, so none when there is no default or the
// default is not among them.
std::vector<Device> listDevices(AudioCaptureDevices& capture);

// One compact JSON array of {"id","name","isDefault"} objects, without a line
// feed; nothing when a name cannot be encoded (it is not UTF-8).
std::optional<std::string> encodeDevices(const std::vector<Device>& devices);

}  // namespace kavlin::devices
