// Cameras: discovery, their formats, and capture sessions that deliver one
// camera's pictures as sample buffers on a serial queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "contracts/media/error.h"
#include "contracts/media/media_time.h"
#include "contracts/media/sample_buffer.h"

namespace kavlin {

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

// A device opened for one session.
class CameraDeviceInput {
public:
    virtual ~CameraDeviceInput() = default;
    virtual std::shared_ptr<CameraDevice> device() const = 0;
};

// Receives a session's pictures, one at a time, on the queue it was set with.
class VideoDataOutputDelegate {
public:
    virtual ~VideoDataOutputDelegate() = default;
    virtual void sampleCaptured(const SampleBuffer& sample) = 0;
};

// Hands the camera's pictures to a delegate: BGRA pictures, each stamped on
// the host clock (CLOCK_MONOTONIC) at its capture.
class VideoDataOutput {
public:
    virtual ~VideoDataOutput() = default;
    // When set, a picture that arrives while the delegate is still busy with
    // earlier ones is dropped instead of queued.
    virtual void setDropsLateFrames(bool discards) = 0;
    // The output holds the delegate weakly.
    virtual void setSampleBufferDelegate(std::weak_ptr<VideoDataOutputDelegate> delegate,
                                         std::shared_ptr<dispatch::SerialQueue> queue) = 0;
};

class CameraSession {
public:
    virtual ~CameraSession() = default;
    virtual bool canAddInput(const CameraDeviceInput& input) = 0;
    virtual void addInput(std::shared_ptr<CameraDeviceInput> input) = 0;
    virtual bool canAddOutput(const VideoDataOutput& output) = 0;
    virtual void addOutput(std::shared_ptr<VideoDataOutput> output) = 0;
    // Returns once pictures flow, or with the reason they cannot: the camera
    // is gone, busy or refuses the format. A camera that goes away later ends
    // the delivery quietly.
    virtual std::optional<Error> startRunning() = 0;
    // Returns once no further picture will be queued.
    virtual void stopRunning() = 0;
};

// The cameras of the system. Without a camera service there are none.
class CameraDevices {
public:
    virtual ~CameraDevices() = default;
    // Every camera, in an order that stays the same between calls.
    virtual std::vector<std::shared_ptr<CameraDevice>> devices() = 0;
    // The session's default camera, when it names one.
    virtual std::shared_ptr<CameraDevice> defaultDevice() = 0;
    // Nothing, with `error` set, when the camera cannot be opened.
    virtual std::shared_ptr<CameraDeviceInput> createInput(std::shared_ptr<CameraDevice> device, Error& error) = 0;
    virtual std::shared_ptr<CameraSession> createSession() = 0;
    virtual std::shared_ptr<VideoDataOutput> createVideoDataOutput() = 0;
};

}  // namespace kavlin
