/*
 * Copies each capture device into a plain record that flags the default one, then writes such
 * records as JSON text.
 */
#include "devices/device_list.h"

#include <nlohmann/json.hpp>

namespace kavlin::devices {

std::vector<Device> listDevices(AudioCaptureDevices& capture) {
    std::optional<CaptureDevice> defaultDevice = capture.defaultDevice();
    std::vector<Device> devices;
    for (const CaptureDevice& device : capture.devices())
        devices.push_back(Device{device.deviceId, device.displayName,
                                 defaultDevice.has_value() && device.deviceId == defaultDevice->deviceId});
    return devices;
}

std::optional<std::string> encodeDevices(const std::vector<Device>& devices) {
    // Ordered, so that the keys read in the order a person expects.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const Device& device : devices)
        array.push_back({{"id", device.id}, {"name", device.name}, {"isDefault", device.isDefault}});
    // dump() throws type_error on a string that is not UTF-8, so one bad name or id costs the
    // whole list; an empty list gives [].
    try {
        return array.dump();
    } catch (const nlohmann::json::type_error&) {
        return std::nullopt;
    }
}

}  // namespace kavlin::devices
