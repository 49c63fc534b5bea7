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

using x11::captureError;
using x11::CaptureErrorCode;
using x11::PixelRect;

int roundedPixels(double points) { return static_cast<int>(std::lround(points)); }

// The display, or the source rectangle inside it, in root pixels and kept on
// the root.
PixelRect captureArea(const ContentFilter& filter, const StreamConfiguration& configuration, ::Display* display) {
    PixelRect area{roundedPixels(filter.display.x), roundedPixels(filter.display.y), filter.display.width,
                   filter.display.height};
    if (configuration.sourceRect) {
        const Rect& source = *configuration.sourceRect;
        area = x11::intersection(area,
                                 {area.x + roundedPixels(source.x), area.y + roundedPixels(source.y),
                                  std::max(1, roundedPixels(source.width)), std::max(1, roundedPixels(source.height))});
    }
    int screen = DefaultScreen(display);
    return x11::intersection(area, {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
}

int64_t intervalNanoseconds(const MediaTime& interval) {
    if (!interval.isValid() || interval.value <= 0) return 0;
    return convertScale(interval, 1000000000).value;
}

}  // namespace

X11CaptureStream::X11CaptureStream(ContentFilter filter, StreamConfiguration configuration)
    : filter_(std::move(filter)), configuration_(std::move(configuration)), outputs_("kavlin.x11.stream") {}

X11CaptureStream::~X11CaptureStream() = default;

std::optional<Error> X11CaptureStream::addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                                       std::shared_ptr<dispatch::SerialQueue> queue) {
    if (auto problem = outputs_.add(std::move(output), type, std::move(queue)))
        return captureError(CaptureErrorCode::WrongOutput, *problem);
    return std::nullopt;
}

void X11CaptureStream::startCapture(CaptureCompletion completion) {
    outputs_.control([self = shared_from_this()] { return self->start(); }, std::move(completion));
}

void X11CaptureStream::stopCapture(CaptureCompletion completion) {
    outputs_.control([self = shared_from_this()] { return self->stop(); }, std::move(completion));
}

std::optional<Error> X11CaptureStream::start() {
    if (grabber_) return captureError(CaptureErrorCode::WrongState, "The stream is already capturing");
    auto connection = x11::Connection::open();
    if (!connection) return captureError(CaptureErrorCode::DisplayUnavailable, x11::displayUnavailableMessage());
    ::Display* display = connection->display();

    std::string problem;
    std::unique_ptr<x11::CaptureSource> source;
    int naturalWidth = 0;
    int naturalHeight = 0;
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
        source = x11::DisplayAreaSource::create(display, area, std::move(excluded), problem);
        naturalWidth = area.width;
        naturalHeight = area.height;
    }
    if (!source) return captureError(CaptureErrorCode::SetupFailed, problem);

    x11::FrameSettings settings;
    settings.width = configuration_.width > 0 ? configuration_.width : std::max(naturalWidth, 1);
    settings.height = configuration_.height > 0 ? configuration_.height : std::max(naturalHeight, 1);
    settings.intervalNanoseconds = intervalNanoseconds(configuration_.minimumFrameInterval);
    settings.poolSize = std::max(configuration_.queueDepth, 1);

    outputs_.open();
    grabber_ = std::make_unique<x11::Grabber>(std::move(connection), std::move(source), settings,
                                              [this, self = std::weak_ptr<CaptureStream>(weak_from_this())](
                                                  std::shared_ptr<const ImageBuffer> frame, int64_t grabbedAt) {
                                                  outputs_.deliverPicture(self, std::move(frame), grabbedAt);
                                              });
    if (!grabber_->start()) {
        grabber_.reset();
        return captureError(CaptureErrorCode::SetupFailed, "Cannot start the capture thread: no event descriptor");
    }
    return std::nullopt;
}

std::optional<Error> X11CaptureStream::stop() {
    if (!grabber_) return captureError(CaptureErrorCode::WrongState, "The stream is not capturing");
    grabber_.reset();
    outputs_.close();
    return std::nullopt;
}

}  // namespace kavlin
