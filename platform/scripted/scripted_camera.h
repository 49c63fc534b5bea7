// Cameras whose formats, answers and pictures the test scripts.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/scripted/delegate_slot.h"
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

class ScriptedCameraDeviceInput final : public CameraDeviceInput {
public:
    explicit ScriptedCameraDeviceInput(std::shared_ptr<CameraDevice> device) : device_(std::move(device)) {}
    std::shared_ptr<CameraDevice> device() const override { return device_; }

private:
    std::shared_ptr<CameraDevice> device_;
};

class ScriptedVideoDataOutput final : public VideoDataOutput {
public:
    void setDropsLateFrames(bool discards) override { discardsLateFrames = discards; }
    void setSampleBufferDelegate(std::weak_ptr<VideoDataOutputDelegate> delegate,
                                 std::shared_ptr<dispatch::SerialQueue> queue) override {
        delegate_.set(std::move(delegate), std::move(queue));
    }

    // Hands a picture to the delegate on its queue and waits until it has
    // been handled.
    void deliver(const SampleBuffer& sample) { delegate_.deliver(sample); }
    std::shared_ptr<dispatch::SerialQueue> queue() { return delegate_.queue(); }

    bool discardsLateFrames = false;

private:
    DelegateSlot<VideoDataOutputDelegate> delegate_;
};

class ScriptedCameraSession final : public CameraSession {
public:
    bool canAddInput(const CameraDeviceInput&) override { return !refuseInput; }
    void addInput(std::shared_ptr<CameraDeviceInput> added) override { input = std::move(added); }
    bool canAddOutput(const VideoDataOutput&) override { return !refuseOutput; }
    void addOutput(std::shared_ptr<VideoDataOutput> added) override { output = std::move(added); }
    std::optional<Error> startRunning() override;
    void stopRunning() override;

    bool refuseInput = false;
    bool refuseOutput = false;
    std::optional<Error> startError;

    std::shared_ptr<CameraDeviceInput> input;
    std::shared_ptr<VideoDataOutput> output;
    bool running = false;
    int startCalls = 0;
    int stopCalls = 0;
};

class ScriptedCameraDevices final : public CameraDevices {
public:
    std::vector<std::shared_ptr<CameraDevice>> devices() override;
    std::shared_ptr<CameraDevice> defaultDevice() override { return defaultCamera; }
    std::shared_ptr<CameraDeviceInput> createInput(std::shared_ptr<CameraDevice> device, Error& error) override;
    std::shared_ptr<CameraSession> createSession() override;
    std::shared_ptr<VideoDataOutput> createVideoDataOutput() override;

    // A camera added to the discovered ones.
    std::shared_ptr<ScriptedCameraDevice> add(const std::string& deviceId, const std::string& name);

    std::vector<std::shared_ptr<ScriptedCameraDevice>> discovered;
    std::shared_ptr<ScriptedCameraDevice> defaultCamera;
    std::optional<Error> inputError;
    // Applied to each session as it is made.
    std::function<void(ScriptedCameraSession&)> configureSession;

    std::vector<std::shared_ptr<ScriptedCameraSession>> sessions;
    std::vector<std::shared_ptr<ScriptedVideoDataOutput>> outputs;
    std::vector<std::shared_ptr<CameraDevice>> opened;
};

}  // namespace kavlin::scripted
