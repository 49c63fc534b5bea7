// Cameras on PipeWire: the nodes of media class Video/Source, which is how
// the session manager publishes every V4L2 or libcamera device. A camera's
// identifier is its node name, which stays the same across restarts.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/pipewire/pipewire_connection.h"
#include "platform/pipewire/pipewire_registry.h"
#include "contracts/media/camera_capture.h"

namespace kavlin::pipewire {

// The connection and what it knows, shared by the cameras and their sessions.
struct CameraServer {
    std::shared_ptr<PipeWireConnection> connection;
    std::unique_ptr<PipeWireRegistry> registry;

    // With the loop locked: the registry brought up to date.
    bool refresh();
};

class PipeWireCameraDevice final : public CameraDevice {
public:
    PipeWireCameraDevice(std::shared_ptr<CameraServer> server, NodeInfo node);

    std::string deviceId() const override { return node_.name; }
    std::string displayName() const override { return node_.description; }
    std::vector<std::shared_ptr<const CameraDeviceFormat>> formats() override;
    void setActiveFormat(std::shared_ptr<const CameraDeviceFormat> format) override;
    void setActiveVideoFrameDuration(MediaTime frameDuration) override;
    // PipeWire nodes publish no exposure state that could be waited for, so
    // there is no continuous automatic exposure here and no warm-up.
    bool isExposureModeSupported(ExposureMode) override { return false; }
    bool isAdjustingExposure() override { return false; }

    const NodeInfo& node() const { return node_; }
    // What a session asks the node for: the active size and rate when set.
    std::optional<std::pair<int, int>> activeSize();
    std::optional<int> activeFramesPerSecond();

private:
    std::shared_ptr<CameraServer> server_;
    NodeInfo node_;
    std::mutex mutex_;
    std::optional<std::vector<std::shared_ptr<const CameraDeviceFormat>>> formats_;
    std::shared_ptr<const CameraDeviceFormat> activeFormat_;
    std::optional<MediaTime> frameDuration_;
};

class PipeWireCameraDevices final : public CameraDevices {
public:
    std::vector<std::shared_ptr<CameraDevice>> devices() override;
    std::shared_ptr<CameraDevice> defaultDevice() override;
    std::shared_ptr<DeviceSession> openSession(const std::shared_ptr<CameraDevice>& device, Error& error) override;

private:
    // Connects on first use; nothing when there is no server.
    std::shared_ptr<CameraServer> server();
    std::shared_ptr<PipeWireCameraDevice> deviceFor(const NodeInfo& node);

    std::mutex mutex_;
    std::shared_ptr<CameraServer> server_;
    bool triedToConnect_ = false;
    // One object per node, so that a camera is the same object every time.
    std::map<uint64_t, std::shared_ptr<PipeWireCameraDevice>> bySerial_;
};

}  // namespace kavlin::pipewire
