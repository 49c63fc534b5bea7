// The recorder's configuration: one JSON object read from standard input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/geometry.h"

namespace kavlin {

struct RecorderConfiguration {
    std::string outputFile;
    std::string eventsFile;
    std::optional<uint32_t> displayId;
    std::optional<Rect> displayBounds;
    // Relative to the display's origin.
    std::optional<Rect> cropRect;
    std::optional<uint32_t> windowId;
    double scaleFactor = 1;
    std::vector<uint32_t> excludedWindowIds;
    bool captureInput = false;
    std::optional<std::string> microphoneDeviceId;
    bool microphone = false;
    int64_t frameRate = 0;
    std::optional<std::string> cameraFile;
    std::optional<std::string> cameraDeviceId;
    std::optional<std::string> systemAudioFile;
};

struct ConfigurationResult {
    std::optional<RecorderConfiguration> configuration;
    std::string error;  // why decoding failed, when it did
};

// Strict decoding: the whole input is one JSON value, every required key
// present with its JSON type, optional keys missing or null, integers
// integral and within their type's range (a whole-valued number such as 30.0
// counts as integral), the crop's and the display bounds' width and height
// above 0, unknown keys ignored.
ConfigurationResult decodeConfiguration(std::string_view json);

}  // namespace kavlin
