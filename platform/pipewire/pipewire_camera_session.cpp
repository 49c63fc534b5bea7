#include "platform/pipewire/pipewire_camera_session.h"

#include "platform/pipewire/bgra_picture.h"
#include "contracts/media/host_clock.h"

namespace kavlin::pipewire {

namespace {

constexpr const char* kDomain = "PipeWire";
// Linking and the first picture take well under a second; a busy machine
// gets ample room.
constexpr double kStartSeconds = 5;
// Pictures held by the receiver and the writer's queue at once.
constexpr int kPoolSize = 12;

}  // namespace

PipeWireCameraSession::PipeWireCameraSession(std::shared_ptr<CameraServer> server,
                                             std::shared_ptr<PipeWireCameraDevice> camera)
    : server_(std::move(server)), camera_(std::move(camera)), receiver_(kCameraPicturesWaiting) {}

PipeWireCameraSession::~PipeWireCameraSession() { stop(); }

void PipeWireCameraSession::setReceiver(std::weak_ptr<SampleReceiver> receiver,
                                        std::shared_ptr<dispatch::SerialQueue> queue) {
    receiver_.set(std::move(receiver), std::move(queue));
}

std::optional<Error> PipeWireCameraSession::start() {
    if (!server_) return Error{kDomain, 0, "The camera session has no camera"};
    if (stream_) return std::nullopt;
    const std::shared_ptr<PipeWireCameraDevice>& camera = camera_;
    VideoRequest request{acceptedPixelFormats(), camera->activeSize(), camera->activeFramesPerSecond(), "the camera"};

    PipeWireConnection::Lock lock(*server_->connection);
    stream_ = std::make_unique<PipeWireVideoStream>(server_->connection, "kavlin-recorder camera",
                                                    [this](const VideoFrame& frame) { deliver(frame); });
    std::optional<Error> error = stream_->connect(std::to_string(camera->node().serial), request);
    if (!error) error = stream_->waitUntilStreaming(kStartSeconds);
    if (!error) error = checkLinkedNode();
    if (error) stream_->disconnect();
    return error;
}

// A target that matches nothing makes the session manager link the default
// source instead: a picture of another camera must not pass for this one.
std::optional<Error> PipeWireCameraSession::checkLinkedNode() {
    if (!server_->refresh()) return Error{kDomain, 0, "The PipeWire server does not answer"};
    uint32_t self = stream_->nodeId();
    for (const LinkInfo& link : server_->registry->links()) {
        if (link.inputNode == self && link.outputNode != camera_->node().id)
            return Error{kDomain, 0, "PipeWire linked another camera than the one chosen"};
    }
    return std::nullopt;
}

void PipeWireCameraSession::stop() {
    if (!stream_) return;
    {
        PipeWireConnection::Lock lock(*server_->connection);
        stream_->disconnect();
    }
    stream_.reset();
}

void PipeWireCameraSession::deliver(const VideoFrame& frame) {
    if (!pool_ || poolWidth_ != frame.width || poolHeight_ != frame.height) {
        pool_ = std::make_unique<FramePool<ImageBuffer>>(
            kPoolSize, [width = frame.width, height = frame.height] { return ownedPicture(width, height); });
        poolWidth_ = frame.width;
        poolHeight_ = frame.height;
    }
    std::shared_ptr<ImageBuffer> picture = pool_->acquire();
    if (!picture || !copyAsBgra(frame, *picture)) return;
    int64_t captured = frame.monotonicNanoseconds.value_or(monotonicNanoseconds());
    receiver_.deliver(SampleBuffer::picture(
        std::move(picture), {MediaTime::invalid(), hostTimeFromNanoseconds(captured), MediaTime::invalid()}));
}

}  // namespace kavlin::pipewire
