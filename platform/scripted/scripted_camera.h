// Cameras whose formats, answers and pictures the test scripts.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/scripted/scripted_device_session.h"
#include "contracts/media/camera_capture.h"

namespace kavlin::scripted {

class ScriptedCameraDevice final : public CameraDevice {
public:
    ScriptedCameraDevice(std::string deviceId, std::string name) : id_(std::move(deviceId)), name_(std::move(name)) {}

    std::string deviceId() const override { return id_; }
    std::string displayName() const override { return name_; }
    std::vector<std::shared_ptr<const CameraDeviceFormat>> formats() override { return formatList; }
    void setActiveFormat(std::shared_ptr<const CameraDeviceFormat> format) override {
        activeFormat = std::move(format);
    }
    void setActiveVideoFrameDuration(MediaTime duration) override { activeFrameDuration = duration; }
    bool isExposureModeSupported(ExposureMode mode) override {
        return mode == ExposureMode::ContinuousAutoExposure && continuousAutoExposure;
    }
    bool isAdjustingExposure() override;

    // A format of that size with one range per maximum rate.
    void addFormat(int width, int height, std::vector<double> maxFrameRates);

    std::vector<std::shared_ptr<const CameraDeviceFormat>> formatList;
    bool continuousAutoExposure = false;
    // Answers of isAdjustingExposure, in order; false once they run out.
    std::deque<bool> adjustingAnswers;
    int adjustingQuestions = 0;

    std::shared_ptr<const CameraDeviceFormat> activeFormat;
    std::optional<MediaTime> activeFrameDuration;

private:
    std::string id_;
    std::string name_;
};

class ScriptedCameraDevices final : public CameraDevices {
public:
    std::vector<std::shared_ptr<CameraDevice>> devices() override;
    std::shared_ptr<CameraDevice> defaultDevice() override { return defaultCamera; }
    std::shared_ptr<DeviceSession> openSession(const std::shared_ptr<CameraDevice>& device, Error& error) override;

    // A camera added to the discovered ones.
    std::shared_ptr<ScriptedCameraDevice> add(const std::string& deviceId, const std::string& name);

    std::vector<std::shared_ptr<ScriptedCameraDevice>> discovered;
    std::shared_ptr<ScriptedCameraDevice> defaultCamera;
    std::optional<Error> inputError;
    // Applied to each session as it is made.
    std::function<void(ScriptedDeviceSession&)> configureSession;

    std::vector<std::shared_ptr<ScriptedDeviceSession>> sessions;
    std::vector<std::shared_ptr<CameraDevice>> opened;
};

}  // namespace kavlin::scripted
