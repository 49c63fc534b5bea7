// A capture session on one PipeWire camera: a video stream linked to its
// node, whose pictures go to the delegate as BGRA sample buffers.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/pipewire/picture_pool.h"
#include "platform/pipewire/pipewire_cameras.h"
#include "platform/pipewire/pipewire_video_stream.h"

namespace kavlin::pipewire {

class PipeWireCameraInput final : public CameraDeviceInput {
public:
    explicit PipeWireCameraInput(std::shared_ptr<PipeWireCameraDevice> camera) : camera_(std::move(camera)) {}
    std::shared_ptr<CameraDevice> device() const override { return camera_; }
    const std::shared_ptr<PipeWireCameraDevice>& camera() const { return camera_; }

private:
    std::shared_ptr<PipeWireCameraDevice> camera_;
};

class PipeWireVideoDataOutput final : public VideoDataOutput {
public:
    void setDropsLateFrames(bool discards) override;
    void setSampleBufferDelegate(std::weak_ptr<VideoDataOutputDelegate> delegate,
                                 std::shared_ptr<dispatch::SerialQueue> queue) override;

    // From the stream's thread: hands the picture to the delegate's queue,
    // or drops it while the delegate is behind and late pictures are
    // discarded.
    void offer(const SampleBuffer& sample);

private:
    std::mutex mutex_;
    bool discardsLate_ = false;
    std::weak_ptr<VideoDataOutputDelegate> delegate_;
    std::shared_ptr<dispatch::SerialQueue> queue_;
    std::shared_ptr<std::atomic<int>> waiting_ = std::make_shared<std::atomic<int>>(0);
};

class PipeWireCameraSession final : public CameraSession {
public:
    explicit PipeWireCameraSession(std::shared_ptr<CameraServer> server) : server_(std::move(server)) {}
    ~PipeWireCameraSession() override;

    bool canAddInput(const CameraDeviceInput& input) override;
    void addInput(std::shared_ptr<CameraDeviceInput> input) override;
    bool canAddOutput(const VideoDataOutput& output) override;
    void addOutput(std::shared_ptr<VideoDataOutput> output) override;
    std::optional<Error> startRunning() override;
    void stopRunning() override;

private:
    void deliver(const VideoFrame& frame);
    std::optional<Error> checkLinkedNode();

    std::shared_ptr<CameraServer> server_;
    std::shared_ptr<PipeWireCameraInput> input_;
    std::shared_ptr<PipeWireVideoDataOutput> output_;
    std::unique_ptr<PipeWireVideoStream> stream_;
    // Used on the loop's thread only.
    std::unique_ptr<PicturePool> pool_;
};

}  // namespace kavlin::pipewire
