// Which of a camera's formats to record, and how its movie is written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "contracts/media/camera_capture.h"
#include "contracts/media/movie_writer.h"

namespace kavlin {

// The best format found so far.
struct CameraFormat {
    std::shared_ptr<const CameraDeviceFormat> format;
    int32_t width = 0;
    int32_t height = 0;
    double fps = 0;  // the highest rate of its ranges, at most 60
};

// The tallest format of at most 1080 lines that delivers at least 15 frames
// per second, at its highest rate up to 60; only when there is none, the
// shortest taller one. Nothing when no format delivers 15 frames per second.
std::optional<CameraFormat> chooseCameraFormat(const std::vector<std::shared_ptr<const CameraDeviceFormat>>& formats);

// A rate taken to the nearest whole number, halves away from zero.
int32_t wholeFrameRate(double fps);

// The camera movie's video settings for the chosen format, or for 1280x720 at
// 30 frames per second when none was chosen.
VideoOutputSettings cameraVideoSettings(const std::optional<CameraFormat>& chosen);

}  // namespace kavlin
