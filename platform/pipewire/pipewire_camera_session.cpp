#include "platform/pipewire/pipewire_camera_session.h"

#include "platform/pipewire/bgra_picture.h"
#include "contracts/media/host_clock.h"

namespace kavlin::pipewire {

namespace {

constexpr const char* kDomain = "PipeWire";
// Linking and the first picture take well under a second; a busy machine
// gets ample room.
constexpr double kStartSeconds = 5;
// A picture may wait while the delegate handles another; more waiting means
// the delegate is behind.
constexpr int kMaxWaiting = 2;
// Pictures held by the delegate and the writer's queue at once.
constexpr int kPoolSize = 12;

}  // namespace

void PipeWireVideoDataOutput::setDropsLateFrames(bool discards) {
    std::lock_guard lock(mutex_);
    discardsLate_ = discards;
}

void PipeWireVideoDataOutput::setSampleBufferDelegate(std::weak_ptr<VideoDataOutputDelegate> delegate,
                                                      std::shared_ptr<dispatch::SerialQueue> queue) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

void PipeWireVideoDataOutput::offer(const SampleBuffer& sample) {
    std::weak_ptr<VideoDataOutputDelegate> delegate;
    std::shared_ptr<dispatch::SerialQueue> queue;
    bool discardsLate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_;
        queue = queue_;
        discardsLate = discardsLate_;
    }
    if (!queue) return;
    if (discardsLate && waiting_->load() >= kMaxWaiting) return;
    waiting_->fetch_add(1);
    queue->async([delegate, sample, waiting = waiting_] {
        if (auto receiver = delegate.lock()) receiver->sampleCaptured(sample);
        waiting->fetch_sub(1);
    });
}

PipeWireCameraSession::~PipeWireCameraSession() { stopRunning(); }

bool PipeWireCameraSession::canAddInput(const CameraDeviceInput& input) {
    return !input_ && dynamic_cast<const PipeWireCameraInput*>(&input);
}

void PipeWireCameraSession::addInput(std::shared_ptr<CameraDeviceInput> input) {
    input_ = std::dynamic_pointer_cast<PipeWireCameraInput>(input);
}

bool PipeWireCameraSession::canAddOutput(const VideoDataOutput& output) {
    return !output_ && dynamic_cast<const PipeWireVideoDataOutput*>(&output);
}

void PipeWireCameraSession::addOutput(std::shared_ptr<VideoDataOutput> output) {
    output_ = std::dynamic_pointer_cast<PipeWireVideoDataOutput>(output);
}

std::optional<Error> PipeWireCameraSession::startRunning() {
    if (!server_ || !input_ || !output_) return Error{kDomain, 0, "The camera session has no camera"};
    if (stream_) return std::nullopt;
    const std::shared_ptr<PipeWireCameraDevice>& camera = input_->camera();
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
        if (link.inputNode == self && link.outputNode != input_->camera()->node().id)
            return Error{kDomain, 0, "PipeWire linked another camera than the one chosen"};
    }
    return std::nullopt;
}

void PipeWireCameraSession::stopRunning() {
    if (!stream_) return;
    {
        PipeWireConnection::Lock lock(*server_->connection);
        stream_->disconnect();
    }
    stream_.reset();
}

void PipeWireCameraSession::deliver(const VideoFrame& frame) {
    if (!pool_ || pool_->width() != frame.width || pool_->height() != frame.height)
        pool_ = std::make_unique<PicturePool>(kPoolSize, frame.width, frame.height);
    std::shared_ptr<ImageBuffer> picture = pool_->acquire();
    if (!picture || !copyAsBgra(frame, *picture)) return;
    int64_t captured = frame.monotonicNanoseconds.value_or(monotonicNanoseconds());
    output_->offer(SampleBuffer::picture(
        std::move(picture), {MediaTime::invalid(), hostTimeFromNanoseconds(captured), MediaTime::invalid()}));
}

}  // namespace kavlin::pipewire
