// A capture session on one PipeWire camera: a video stream linked to its
// node, whose pictures go to the receiver as BGRA sample buffers.
#pragma once

#include <memory>

#include "platform/capture/frame_pool.h"
#include "platform/pipewire/pipewire_cameras.h"
#include "platform/pipewire/pipewire_video_stream.h"
#include "contracts/media/receiver_slot.h"

namespace kavlin::pipewire {

class PipeWireCameraSession final : public DeviceSession {
public:
    PipeWireCameraSession(std::shared_ptr<CameraServer> server, std::shared_ptr<PipeWireCameraDevice> camera);
    ~PipeWireCameraSession() override;

    void setReceiver(std::weak_ptr<SampleReceiver> receiver, std::shared_ptr<dispatch::SerialQueue> queue) override;
    std::optional<Error> start() override;
    void stop() override;

private:
    void deliver(const VideoFrame& frame);
    std::optional<Error> checkLinkedNode();

    const std::shared_ptr<CameraServer> server_;
    const std::shared_ptr<PipeWireCameraDevice> camera_;
    ReceiverSlot receiver_;
    std::unique_ptr<PipeWireVideoStream> stream_;
    // Used on the loop's thread only.
    std::unique_ptr<FramePool<ImageBuffer>> pool_;
    int poolWidth_ = 0;  // the size of the pool's pictures
    int poolHeight_ = 0;
};

}  // namespace kavlin::pipewire
