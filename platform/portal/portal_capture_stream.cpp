#include "platform/portal/portal_capture_stream.h"

#include <spa/param/video/raw.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "platform/dispatch/semaphore.h"
#include "platform/pipewire/pipewire_connection.h"
#include "platform/pipewire/pipewire_registry.h"
#include "platform/pipewire/pipewire_video_stream.h"
#include "platform/x11/bgra_scaler.h"
#include "platform/x11/frame_pool.h"
#include "contracts/media/host_clock.h"

namespace kavlin::portal {

namespace {

constexpr const char* kDomain = "PortalScreenCapture";
enum : long { kSetupFailed = 2, kWrongState = 3, kWrongOutput = 4 };

// The stream flows, and its first picture comes, within well under a second;
// a compositor that sends nothing in this time is not going to (KWin's
// virtual backend, for one, sends empty buffers marked corrupted). The first
// picture is given longer: a compositor that paints in software on a busy
// machine (mutter on llvmpipe beside two busy cores) was seen to need more
// than 10 s.
constexpr double kStreamingWait = 10;
constexpr std::chrono::seconds kFirstPictureWait{20};

// As on X11: pictures are at least 5/8 of an interval apart, and one that
// comes a little late does not push the next ones later.
constexpr int64_t kEarlyFraction = 8;
constexpr int64_t kForgivenFraction = 4;

Error captureError(long code, std::string description) { return Error{kDomain, code, std::move(description)}; }

int64_t intervalNanoseconds(const MediaTime& interval) {
    if (!interval.isValid() || interval.value <= 0) return 0;
    return convertScale(interval, 1000000000).value;
}

}  // namespace

struct PortalCaptureStream::Shaping {
    std::weak_ptr<CaptureStream> stream;  // where the pictures come from, for the output
    int64_t interval = 1;
    int64_t due = 0;
    int width = 0;  // frame size
    int height = 0;
    x11::FramePool pool;
    std::unique_ptr<x11::BgraScaler> scaler;
    // Signalled once, when the first picture was handed on.
    dispatch::Semaphore firstPicture;
    bool pictureShown = false;

    Shaping(std::weak_ptr<CaptureStream> stream, int64_t interval, int width, int height, int poolSize)
        : stream(std::move(stream)),
          interval(std::max<int64_t>(interval, 1)),
          width(width),
          height(height),
          pool(poolSize, width, height, nullptr) {}
};

PortalCaptureStream::PortalCaptureStream(std::shared_ptr<const ScreenCastSession> session,
                                         std::shared_ptr<PortalPointer> pointer, ContentFilter filter,
                                         StreamConfiguration configuration)
    : session_(std::move(session)),
      pointer_(std::move(pointer)),
      filter_(std::move(filter)),
      configuration_(std::move(configuration)),
      outputs_("kavlin.portal.stream") {}

PortalCaptureStream::~PortalCaptureStream() { stream_.reset(); }

std::optional<Error> PortalCaptureStream::addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                                          std::shared_ptr<dispatch::SerialQueue> queue) {
    if (auto problem = outputs_.add(std::move(output), type, std::move(queue)))
        return captureError(kWrongOutput, *problem);
    return std::nullopt;
}

void PortalCaptureStream::startCapture(CaptureCompletion completion) {
    outputs_.control([self = shared_from_this()] { return self->start(); }, std::move(completion));
}

void PortalCaptureStream::stopCapture(CaptureCompletion completion) {
    outputs_.control([self = shared_from_this()] { return self->stop(); }, std::move(completion));
}

std::optional<Error> PortalCaptureStream::start() {
    if (stream_) return captureError(kWrongState, "The stream is already capturing");
    if (!session_) return captureError(kSetupFailed, "No screen was chosen through the ScreenCast portal");
    const ScreenCastOutput& output = session_->output();

    int naturalWidth = output.width;
    int naturalHeight = output.height;
    if (configuration_.sourceRect) {
        naturalWidth = std::max(1, static_cast<int>(std::lround(configuration_.sourceRect->width)));
        naturalHeight = std::max(1, static_cast<int>(std::lround(configuration_.sourceRect->height)));
    }
    int width = configuration_.width > 0 ? configuration_.width : std::max(naturalWidth, 1);
    int height = configuration_.height > 0 ? configuration_.height : std::max(naturalHeight, 1);
    int64_t interval = intervalNanoseconds(configuration_.minimumFrameInterval);
    shaping_ =
        std::make_unique<Shaping>(weak_from_this(), interval, width, height, std::max(configuration_.queueDepth, 1));

    Error error;
    int fd = session_->openPipeWireRemote(error);
    if (fd < 0) return error;
    connection_ = pipewire::PipeWireConnection::connectDescriptor(fd, error);
    if (!connection_) return error;

    pipewire::VideoRequest request;
    request.pixelFormats = {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA};
    // The compositor then sends no more pictures than the recording keeps.
    if (interval > 0) request.framesPerSecond = static_cast<int>(std::ceil(1e9 / static_cast<double>(interval)));

    outputs_.open();
    std::optional<Error> failed;
    {
        pipewire::PipeWireConnection::Lock lock(*connection_);
        stream_ = std::make_unique<pipewire::PipeWireVideoStream>(
            connection_, "kavlin-screen", [this](const pipewire::VideoFrame& picture) { take(picture); });
        // The portal names the node by its id; the session manager links by
        // serial, which only the registry knows.
        pipewire::PipeWireRegistry registry(connection_);
        std::optional<pipewire::NodeInfo> node;
        if (connection_->roundTrip(kStreamingWait)) node = registry.node(output.nodeId);
        pipewire::PipeWireVideoStream::CursorHandler followPointer;
        if (session_->cursorMetadata())
            followPointer = [pointer = pointer_, output](const pipewire::StreamCursor& cursor, int streamWidth) {
                pointer->update(cursor, output, streamWidth);
            };
        if (node)
            failed = stream_->connect(std::to_string(node->serial), request, std::move(followPointer));
        else
            failed = Error{kDomain, kSetupFailed, "the portal's PipeWire node is not there"};
        if (!failed) failed = stream_->waitUntilStreaming(kStreamingWait);
        if (failed) stream_->disconnect();
    }
    // A started capture has shown what is on the screen, as on X11.
    if (!failed && !shaping_->firstPicture.waitFor(kFirstPictureWait)) {
        failed = Error{kDomain, kSetupFailed,
                       "the compositor sent no picture within " + std::to_string(kFirstPictureWait.count()) + " s"};
        pipewire::PipeWireConnection::Lock lock(*connection_);
        stream_->disconnect();
    }
    if (failed) {
        stream_.reset();
        connection_.reset();
        outputs_.close();
        return captureError(kSetupFailed, "The screen cast did not start: " + failed->message);
    }
    return std::nullopt;
}

std::optional<Error> PortalCaptureStream::stop() {
    if (!stream_) return captureError(kWrongState, "The stream is not capturing");
    {
        pipewire::PipeWireConnection::Lock lock(*connection_);
        stream_->disconnect();
    }
    stream_.reset();
    connection_.reset();
    outputs_.close();
    return std::nullopt;
}

void PortalCaptureStream::take(const pipewire::VideoFrame& picture) {
    if (picture.pixelFormat != SPA_VIDEO_FORMAT_BGRx && picture.pixelFormat != SPA_VIDEO_FORMAT_BGRA) return;
    Shaping& shaping = *shaping_;
    // The compositor's stamp, but never later than the picture's arrival.
    int64_t now = monotonicNanoseconds();
    int64_t capturedAt = std::min(picture.monotonicNanoseconds.value_or(now), now);
    if (shaping.due != 0 && capturedAt < shaping.due - shaping.interval / kEarlyFraction) return;
    std::shared_ptr<ImageBuffer> frame = shaping.pool.acquire();
    if (!frame) return;
    shaping.due = std::max(capturedAt - shaping.interval / kForgivenFraction, shaping.due) + shaping.interval;

    // The crop in picture pixels: the stream may carry more pixels than the
    // monitor has logical points.
    const ScreenCastOutput& output = session_->output();
    double scale = output.width > 0 ? static_cast<double>(picture.width) / output.width : 1.0;
    int x = 0, y = 0, width = picture.width, height = picture.height;
    if (configuration_.sourceRect) {
        const Rect& source = *configuration_.sourceRect;
        x = std::clamp(static_cast<int>(std::lround(source.x * scale)), 0, picture.width - 1);
        y = std::clamp(static_cast<int>(std::lround(source.y * scale)), 0, picture.height - 1);
        width = std::clamp(static_cast<int>(std::lround(source.width * scale)), 1, picture.width - x);
        height = std::clamp(static_cast<int>(std::lround(source.height * scale)), 1, picture.height - y);
    }
    if (!shaping.scaler || shaping.scaler->sourceWidth() != width || shaping.scaler->sourceHeight() != height)
        shaping.scaler = std::make_unique<x11::BgraScaler>(width, height, shaping.width, shaping.height);
    shaping.scaler->scale(picture.data + static_cast<ptrdiff_t>(y) * picture.stride + x * 4, picture.stride,
                          frame->pixels.data(), frame->bytesPerRow);
    outputs_.deliverPicture(shaping.stream, std::move(frame), capturedAt);
    if (!shaping.pictureShown) {
        shaping.pictureShown = true;
        shaping.firstPicture.signal();
    }
}

}  // namespace kavlin::portal
