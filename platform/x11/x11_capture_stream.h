// A capture stream on X11: while capturing, a grabber thread delivers the
// frames to the screen output on the output's queue.
#pragma once

#include <memory>
#include <optional>

#include "platform/capture/screen_capture_stream.h"

namespace kavlin {

namespace x11 {
class Grabber;
}

class X11CaptureStream final : public ScreenCaptureStream {
public:
    X11CaptureStream(ContentFilter filter, StreamConfiguration configuration);
    ~X11CaptureStream() override;

private:
    std::optional<Error> begin() override;
    void end() override;

    const ContentFilter filter_;
    const StreamConfiguration configuration_;
    // Last, so that its thread is stopped before the members it uses go.
    std::unique_ptr<x11::Grabber> grabber_;
};

}  // namespace kavlin
