#include "platform/portal/portal_capture_stream.h"

#include <spa/param/video/raw.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "common/process_output.h"
#include "dispatch/semaphore.h"
#include "platform/pipewire/pipewire_video_stream.h"
#include "contracts/media/host_clock.h"

namespace kavlin::portal {

namespace {

constexpr const char* kDomain = "PortalScreenCapture";

// The first picture comes within well under a second, but a compositor that
// paints in software on a busy machine (mutter on llvmpipe beside two busy
// cores) was seen to need more than 10 s; one that sends nothing in this time
// is not going to (KWin's virtual backend, for one, sends empty buffers
// marked corrupted).
constexpr std::chrono::seconds kFirstPictureWait{20};

// An area in monitor points, as picture pixels within the content's region.
PixelRect pixelsOf(const Rect& area, const PixelRect& content, double scale) {
    auto pixels = [scale](double points) { return static_cast<int>(std::lround(points * scale)); };
    const int left = pixels(area.x);
    const int top = pixels(area.y);
    return PixelRect{content.x + left, content.y + top, pixels(area.x + area.width) - left,
                     pixels(area.y + area.height) - top};
}

}  // namespace

PortalCaptureStream::PortalCaptureStream(std::shared_ptr<const ScreenCastSession> session,
                                         std::shared_ptr<PortalPointer> pointer, ContentFilter filter,
                                         StreamConfiguration configuration)
    : ScreenCaptureStream("kavlin.portal.stream", kDomain),
      session_(std::move(session)),
      pointer_(std::move(pointer)),
      filter_(std::move(filter)),
      configuration_(std::move(configuration)) {}

PortalCaptureStream::~PortalCaptureStream() { receiver_.reset(); }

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
    windowShown_.reset();
    damageSinceCut_.reset();
    damageUnknown_ = false;

    pipewire::VideoRequest request;
    request.pixelFormats = {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA};
    request.subject = "the screen cast";
    // A window's stream may be larger than the window: only its region is
    // recorded.
    request.crop = true;
    // A window cut out of a monitor's stream is placed by what changed.
    request.damage = cutsWindowOutOfMonitor();
    // The compositor then sends no more pictures than the recording keeps.
    if (shape.intervalNanoseconds > 0)
        request.framesPerSecond = static_cast<int>(std::ceil(1e9 / static_cast<double>(shape.intervalNanoseconds)));

    auto followPointer = [pointer = pointer_, output](const pipewire::StreamCursor& cursor, int streamWidth,
                                                      const std::optional<PixelRect>& crop) {
        pointer->update(cursor, output, streamWidth, crop);
    };
    Error error;
    // As when the X server goes away, the recording goes on and a stop
    // still finishes the movie of what was seen; that the picture no longer
    // changes is said.
    auto sayLost = [](const std::string& why) {
        sayOnStandardError("The display recorded through the portal went away, since its screen cast ended (" + why +
                           ": its monitor was removed, or the desktop stopped sharing it); its last picture stays in "
                           "the movie until the recording is stopped");
    };
    receiver_ = ScreenCastReceiver::open(
        *session_, request, [this](const pipewire::VideoFrame& picture) { take(picture); }, followPointer, sayLost,
        error);
    std::optional<Error> failed;
    if (!receiver_) failed = error;
    // A started capture has shown what is on the screen, as on X11.
    if (!failed && !firstPicture_->waitFor(kFirstPictureWait)) {
        failed = captureError(CaptureErrorCode::SetupFailed, "the compositor sent no picture within " +
                                                                 std::to_string(kFirstPictureWait.count()) + " s");
        receiver_.reset();
    }
    if (failed) return captureError(CaptureErrorCode::SetupFailed, "The screen cast did not start: " + failed->message);
    return std::nullopt;
}

void PortalCaptureStream::end() { receiver_.reset(); }

bool PortalCaptureStream::cutsWindowOutOfMonitor() const {
    return filter_.kind == ContentFilter::Kind::SingleWindow && filter_.windowFrame &&
           session_->source() == ScreenCastSession::Source::monitor;
}

// The part of the picture to record, in picture pixels (the stream may carry
// more pixels than the monitor has points), within the region that shows
// the content: the source rectangle, or the window taken out of a monitor's
// stream where the picture shows it; nothing while that window is off the
// picture.
std::optional<PixelRect> PortalCaptureStream::cropOf(const pipewire::VideoFrame& picture) {
    const PixelRect content = picture.crop.value_or(PixelRect{0, 0, picture.width, picture.height});
    const ScreenCastOutput& output = session_->output();
    const double scale = output.width > 0 ? static_cast<double>(picture.width) / output.width : 1.0;
    std::optional<Rect> area = configuration_.sourceRect;
    if (cutsWindowOutOfMonitor()) {
        const Rect frame = windowShownIn(content, scale);
        area = Rect{frame.x - output.x, frame.y - output.y, frame.width, frame.height};
    }
    if (!area) return content;
    const PixelRect crop = intersection(content, pixelsOf(*area, content, scale));
    if (crop.empty()) return std::nullopt;
    return crop;
}

// sway tells where the window is now, and a picture reaches the recorder
// some tens of milliseconds after it was taken: one taken before a move
// would be cut where the window went. The compositor redraws where a window
// moves to, so while nothing changed there since the last picture cut, the
// picture still shows the window where that one did.
Rect PortalCaptureStream::windowShownIn(const PixelRect& content, double scale) {
    const ScreenCastOutput& output = session_->output();
    const Rect now = filter_.windowFrame();
    const PixelRect nowPixels = intersection(
        content, pixelsOf(Rect{now.x - output.x, now.y - output.y, now.width, now.height}, content, scale));
    const bool unchangedThere = !damageUnknown_ && damageSinceCut_ &&
                                intersection(*damageSinceCut_, nowPixels).empty() && !nowPixels.empty();
    damageSinceCut_.reset();
    damageUnknown_ = false;
    if (windowShown_ && *windowShown_ != now && unchangedThere) return *windowShown_;
    windowShown_ = now;
    return now;
}

void PortalCaptureStream::take(const pipewire::VideoFrame& picture) {
    if (picture.pixelFormat != SPA_VIDEO_FORMAT_BGRx && picture.pixelFormat != SPA_VIDEO_FORMAT_BGRA) return;
    // The compositor's stamp, but never later than the picture's arrival.
    int64_t now = monotonicNanoseconds();
    int64_t capturedAt = std::min(picture.monotonicNanoseconds.value_or(now), now);
    // What changed in the pictures skipped counts for the next one cut.
    if (picture.damage)
        damageSinceCut_ = bounds(damageSinceCut_.value_or(PixelRect{}), *picture.damage);
    else
        damageUnknown_ = true;
    if (capturedAt < shaper_->nextDue()) return;
    // The buffer goes back to the compositor when this returns: the picture
    // is copied into a frame, or skipped while every frame is out.
    const std::optional<PixelRect> crop = cropOf(picture);
    if (!crop) return;
    // The window as it is now, which the recording's pointer positions are
    // fractions of, as on X11.
    if (session_->source() == ScreenCastSession::Source::window && picture.crop) {
        const ScreenCastOutput& output = session_->output();
        double scale = output.width > 0 ? static_cast<double>(picture.width) / output.width : 1.0;
        pointer_->showWindow(picture.crop->width / scale, picture.crop->height / scale);
    }
    std::shared_ptr<ImageBuffer> frame = pool_->acquire();
    if (!frame) return;
    // A window that was resized is scaled into the frame, keeping its aspect
    // ratio, as an X11 window recording does.
    shaper_->fit(picture.data + static_cast<ptrdiff_t>(crop->y) * picture.stride + crop->x * 4, picture.stride,
                 crop->width, crop->height, *frame);
    shaper_->deliver(std::move(frame), capturedAt);
    if (!pictureShown_) {
        pictureShown_ = true;
        firstPicture_->signal();
    }
}

}  // namespace kavlin::portal
