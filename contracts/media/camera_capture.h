// Cameras: discovery, their formats, and the device sessions that deliver one
// camera's pictures.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/media/device_session.h"
#include "contracts/media/error.h"
#include "contracts/media/media_time.h"

namespace kavlin {

// A camera's session keeps at most this many pictures waiting for its
// receiver: a receiver that is behind gets fresh pictures, not old ones.
inline constexpr int kCameraPicturesWaiting = 2;

struct FrameRateRange {
    double minFrameRate = 0;
    double maxFrameRate = 0;
};

// One picture size a camera can deliver, with the frame rates it offers at
// that size. A device hands out its formats as shared references and knows
// them again when one is made active.
struct CameraDeviceFormat {
    int width = 0;
    int height = 0;
    std::vector<FrameRateRange> videoSupportedFrameRateRanges;
};

enum class ExposureMode { Locked = 0, AutoExpose = 1, ContinuousAutoExposure = 2 };

class CameraDevice {
public:
    virtual ~CameraDevice() = default;
    // Stable across restarts; the identifier a host configures.
    virtual std::string deviceId() const = 0;
    virtual std::string displayName() const = 0;
    // In the same order every time.
    virtual std::vector<std::shared_ptr<const CameraDeviceFormat>> formats() = 0;
    // Takes effect when a session with this device starts: the camera then
    // delivers that format at one picture per frame duration.
    virtual void setActiveFormat(std::shared_ptr<const CameraDeviceFormat> format) = 0;
    virtual void setActiveVideoFrameDuration(MediaTime frameDuration) = 0;
    virtual bool isExposureModeSupported(ExposureMode mode) = 0;
    virtual bool isAdjustingExposure() = 0;
};

// The cameras of the system. Without a camera service there are none.
class CameraDevices {
public:
    virtual ~CameraDevices() = default;
    // Every camera, in an order that stays the same between calls.
    virtual std::vector<std::shared_ptr<CameraDevice>> devices() = 0;
    // The session's default camera, when it names one.
    virtual std::shared_ptr<CameraDevice> defaultDevice() = 0;
    // A session of one of these cameras, which delivers BGRA pictures in the
    // device's active format. A picture that comes while the receiver is
    // still busy with earlier ones is dropped instead of queued: a camera
    // picture is worth having only when it is fresh. Nothing, with `error`
    // set, when the camera cannot be opened (it is gone, or no camera of
    // these).
    virtual std::shared_ptr<DeviceSession> openSession(const std::shared_ptr<CameraDevice>& device, Error& error) = 0;
};

}  // namespace kavlin
