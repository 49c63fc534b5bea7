#include "platform/portal/window_picture_size.h"

#include <spa/param/video/raw.h>

#include <memory>
#include <mutex>

#include "dispatch/semaphore.h"
#include "platform/portal/screen_cast_receiver.h"

namespace kavlin::portal {

std::optional<Rect> windowPictureSize(const ScreenCastSession& session, std::chrono::nanoseconds wait, Error& error) {
    struct FirstPicture {
        std::mutex mutex;
        std::optional<PixelRect> content;
        int width = 0;
        dispatch::Semaphore arrived;
    };
    auto first = std::make_shared<FirstPicture>();

    pipewire::VideoRequest request;
    request.pixelFormats = {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA};
    request.subject = "the screen cast";
    request.crop = true;
    std::unique_ptr<ScreenCastReceiver> receiver = ScreenCastReceiver::open(
        session, request,
        [first](const pipewire::VideoFrame& picture) {
            std::lock_guard lock(first->mutex);
            if (first->content) return;
            first->content = picture.crop.value_or(PixelRect{0, 0, picture.width, picture.height});
            first->width = picture.width;
            first->arrived.signal();
        },
        // Asked for as the recording asks: mutter keeps the metadata of the
        // first consumer's link for the next one, and a pointer left out
        // here would be missing from the recording.
        [](const pipewire::StreamCursor&, int, const std::optional<PixelRect>&) {},
        // The wait for the first picture tells a stream that ends before it.
        nullptr, error);
    if (!receiver) return std::nullopt;
    bool arrived = first->arrived.waitFor(wait);
    receiver.reset();
    if (!arrived) {
        error = Error{"PortalScreenCapture", 0, "the compositor sent no picture of the window"};
        return std::nullopt;
    }
    std::lock_guard lock(first->mutex);
    // Stream pixels per point, as for the pointer.
    const ScreenCastOutput& output = session.output();
    double scale = output.width > 0 ? static_cast<double>(first->width) / output.width : 1.0;
    return Rect{0, 0, first->content->width / scale, first->content->height / scale};
}

}  // namespace kavlin::portal
