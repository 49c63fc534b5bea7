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
#include "contracts/media/host_clock.h"

namespace kavlin::portal {

namespace {

constexpr const char* kDomain = "PortalScreenCapture";

// The stream flows, and its first picture comes, within well under a second;
// a compositor that sends nothing in this time is not going to (KWin's
// virtual backend, for one, sends empty buffers marked corrupted). The first
// picture is given longer: a compositor that paints in software on a busy
// machine (mutter on llvmpipe beside two busy cores) was seen to need more
// than 10 s.
constexpr double kStreamingWait = 10;
constexpr std::chrono::seconds kFirstPictureWait{20};

}  // namespace

PortalCaptureStream::PortalCaptureStream(std::shared_ptr<const ScreenCastSession> session,
                                         std::shared_ptr<PortalPointer> pointer, ContentFilter filter,
                                         StreamConfiguration configuration)
    : ScreenCaptureStream("kavlin.portal.stream", kDomain),
      session_(std::move(session)),
      pointer_(std::move(pointer)),
      filter_(std::move(filter)),
      configuration_(std::move(configuration)) {}

PortalCaptureStream::~PortalCaptureStream() { stream_.reset(); }

std::optional<Error> PortalCaptureStream::begin() {
    if (!session_)
        return captureError(CaptureErrorCode::SetupFailed, "No screen was chosen through the ScreenCast portal");
    const ScreenCastOutput& output = session_->output();

    int naturalWidth = output.width;
    int naturalHeight = output.height;
    if (configuration_.sourceRect) {
        naturalWidth = std::max(1, static_cast<int>(std::lround(configuration_.sourceRect->width)));
        naturalHeight = std::max(1, static_cast<int>(std::lround(configuration_.sourceRect->height)));
    }
    FrameShape shape = frameShape(configuration_, naturalWidth, naturalHeight);
    shaper_ = makeShaper(shape);
    pool_ = std::make_unique<FramePool<ImageBuffer>>(shape.poolSize,
                                                      [shape] { return ownedPicture(shape.width, shape.height); });
    firstPicture_ = std::make_unique<dispatch::Semaphore>();
    pictureShown_ = false;

    Error error;
    int fd = session_->openPipeWireRemote(error);
    if (fd < 0) return error;
    connection_ = pipewire::PipeWireConnection::connectDescriptor(fd, error);
    if (!connection_) return error;

    pipewire::VideoRequest request;
    request.pixelFormats = {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA};
    // The compositor then sends no more pictures than the recording keeps.
    if (shape.intervalNanoseconds > 0)
        request.framesPerSecond = static_cast<int>(std::ceil(1e9 / static_cast<double>(shape.intervalNanoseconds)));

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
            failed = captureError(CaptureErrorCode::SetupFailed, "the portal's PipeWire node is not there");
        if (!failed) failed = stream_->waitUntilStreaming(kStreamingWait);
        if (failed) stream_->disconnect();
    }
    // A started capture has shown what is on the screen, as on X11.
    if (!failed && !firstPicture_->waitFor(kFirstPictureWait)) {
        failed = captureError(CaptureErrorCode::SetupFailed, "the compositor sent no picture within " +
                                                                 std::to_string(kFirstPictureWait.count()) + " s");
        pipewire::PipeWireConnection::Lock lock(*connection_);
        stream_->disconnect();
    }
    if (failed) {
        stream_.reset();
        connection_.reset();
        return captureError(CaptureErrorCode::SetupFailed, "The screen cast did not start: " + failed->message);
    }
    return std::nullopt;
}

void PortalCaptureStream::end() {
    {
        pipewire::PipeWireConnection::Lock lock(*connection_);
        stream_->disconnect();
    }
    stream_.reset();
    connection_.reset();
}

void PortalCaptureStream::take(const pipewire::VideoFrame& picture) {
    if (picture.pixelFormat != SPA_VIDEO_FORMAT_BGRx && picture.pixelFormat != SPA_VIDEO_FORMAT_BGRA) return;
    // The compositor's stamp, but never later than the picture's arrival.
    int64_t now = monotonicNanoseconds();
    int64_t capturedAt = std::min(picture.monotonicNanoseconds.value_or(now), now);
    if (capturedAt < shaper_->nextDue()) return;
    // The buffer goes back to the compositor when this returns: the picture
    // is copied into a frame, or skipped while every frame is out.
    std::shared_ptr<ImageBuffer> frame = pool_->acquire();
    if (!frame) return;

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
    shaper_->fit(picture.data + static_cast<ptrdiff_t>(y) * picture.stride + x * 4, picture.stride, width, height,
                 *frame);
    shaper_->deliver(std::move(frame), capturedAt);
    if (!pictureShown_) {
        pictureShown_ = true;
        firstPicture_->signal();
    }
}

}  // namespace kavlin::portal
