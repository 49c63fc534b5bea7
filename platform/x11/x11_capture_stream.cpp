/*
 * Turns a content filter and a stream configuration into a running grabber. begin() opens an X
 * connection of its own, builds a window source or a display area source on it, and works out the
 * frame shape from that source's natural size. Connection, source and shaper then pass to the
 * Grabber, whose thread does the capturing, while a step that fails returns an error of the
 * capture domain. end() destroys the grabber, which stops and joins that thread.
 */
#include "platform/x11/x11_capture_stream.h"

#include <algorithm>
#include <cmath>

#include "platform/x11/x11_capture_error.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_display_area_source.h"
#include "platform/x11/x11_grabber.h"
#include "platform/x11/x11_window_source.h"

namespace kavlin {

namespace {

int roundedPixels(double points) { return static_cast<int>(std::lround(points)); }

// The display, or the source rectangle inside it, in root pixels and kept on
// the root.
PixelRect captureArea(const ContentFilter& filter, const StreamConfiguration& configuration, ::Display* display) {
    PixelRect area{roundedPixels(filter.display.x), roundedPixels(filter.display.y), filter.display.width,
                   filter.display.height};
    // The source rectangle counts from the display's corner: with a display at x 1920, a source x
    // of 100 becomes root x 2020. A width of 0.4 rounds to 0 and is raised to 1, so a tiny
    // rectangle still covers a pixel.
    if (configuration.sourceRect) {
        const Rect& source = *configuration.sourceRect;
        area = intersection(area, {area.x + roundedPixels(source.x), area.y + roundedPixels(source.y),
                                   std::max(1, roundedPixels(source.width)), std::max(1, roundedPixels(source.height))});
    }
    int screen = DefaultScreen(display);
    return intersection(area, {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
}

}  // namespace

X11CaptureStream::X11CaptureStream(ContentFilter filter, StreamConfiguration configuration)
    : ScreenCaptureStream("kavlin.x11.stream", x11::kCaptureErrorDomain),
      filter_(std::move(filter)),
      configuration_(std::move(configuration)) {}

X11CaptureStream::~X11CaptureStream() = default;

std::optional<Error> X11CaptureStream::begin() {
    auto connection = x11::Connection::open();
    if (!connection) return captureError(CaptureErrorCode::DisplayUnavailable, x11::displayUnavailableMessage());
    ::Display* display = connection->display();

    std::string problem;
    std::unique_ptr<x11::CaptureSource> source;
    int naturalWidth = 0;
    int naturalHeight = 0;
    // A SingleWindow filter that carries no window falls through to the display branch. The frame
    // size noted here only shapes the output; the grabber passes a picture that does not fit as it
    // is through the shaper.
    if (filter_.kind == ContentFilter::Kind::SingleWindow && filter_.window) {
        source = x11::WindowSource::create(display, filter_.window->windowID, problem);
        naturalWidth = roundedPixels(filter_.window->frame.width);
        naturalHeight = roundedPixels(filter_.window->frame.height);
    } else {
        // A display without some applications is shown whole: that filter
        // is for the sound, where those applications are left out.
        PixelRect area = captureArea(filter_, configuration_, display);
        if (area.empty()) return captureError(CaptureErrorCode::SetupFailed, "The capture area is not on the screen");
        std::vector<::Window> excluded;
        for (const Window& window : filter_.excludedWindows) excluded.push_back(window.windowID);
        source = x11::DisplayAreaSource::create(display, area, filter_.display.displayID, std::move(excluded), problem);
        naturalWidth = area.width;
        naturalHeight = area.height;
    }
    if (!source) return captureError(CaptureErrorCode::SetupFailed, problem);

    FrameShape shape = frameShape(configuration_, naturalWidth, naturalHeight);
    grabber_ = std::make_unique<x11::Grabber>(std::move(connection), std::move(source), makeShaper(shape));
    if (auto failure = grabber_->start()) {
        grabber_.reset();
        return captureError(CaptureErrorCode::SetupFailed, *failure);
    }
    // Success means the thread runs, not that a frame exists: start() waits a limited time for the
    // first grab to be tried.
    return std::nullopt;
}

void X11CaptureStream::end() { grabber_.reset(); }

}  // namespace kavlin
