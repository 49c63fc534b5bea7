// A capture stream of a ScreenCast portal session: start opens a PipeWire
// connection of the session and receives the monitor's video stream; each
// picture that arrives (the portal sends one at the start, then one per
// change) is cropped to the part that shows the content, and to the
// configured crop within it, fitted into a frame of the pool and delivered to the
// screen output on its queue, at most one per minimum frame interval.
#pragma once

#include <memory>
#include <optional>

#include "platform/capture/frame_pool.h"
#include "platform/capture/pixel_rect.h"
#include "platform/capture/screen_capture_stream.h"
#include "dispatch/semaphore.h"
#include "platform/portal/portal_pointer.h"
#include "platform/portal/screen_cast_receiver.h"
#include "platform/portal/screen_cast_session.h"
#include "contracts/media/screen_capture.h"

namespace kavlin::portal {

class PortalCaptureStream final : public ScreenCaptureStream {
public:
    // Where the session gives the pointer as metadata, `pointer` follows it.
    PortalCaptureStream(std::shared_ptr<const ScreenCastSession> session, std::shared_ptr<PortalPointer> pointer,
                        ContentFilter filter, StreamConfiguration configuration);
    ~PortalCaptureStream() override;

private:
    std::optional<Error> begin() override;
    void end() override;
    // On PipeWire's data thread.
    void take(const pipewire::VideoFrame& picture);
    bool cutsWindowOutOfMonitor() const;
    std::optional<PixelRect> cropOf(const pipewire::VideoFrame& picture);
    Rect windowShownIn(const PixelRect& content, double scale);

    const std::shared_ptr<const ScreenCastSession> session_;
    const std::shared_ptr<PortalPointer> pointer_;
    const ContentFilter filter_;
    const StreamConfiguration configuration_;
    // Used on the data thread while capturing.
    std::unique_ptr<FrameShaper> shaper_;
    std::unique_ptr<FramePool<ImageBuffer>> pool_;
    // Signalled once a start's first picture was handed on.
    std::unique_ptr<dispatch::Semaphore> firstPicture_;
    bool pictureShown_ = false;
    // A window cut out of a monitor's stream: where the last picture cut
    // showed it, and the bounds of what changed in the pictures since (none
    // known when a picture did not say).
    std::optional<Rect> windowShown_;
    std::optional<PixelRect> damageSinceCut_;
    bool damageUnknown_ = false;
    std::unique_ptr<ScreenCastReceiver> receiver_;
};

}  // namespace kavlin::portal
