// A capture stream on X11: start and stop run on the stream's own serial
// queue, where their completions come; while capturing, a grabber thread
// delivers the frames to the screen output on the output's queue.
#pragma once

#include <memory>
#include <optional>

#include "platform/capture/capture_stream_outputs.h"
#include "contracts/media/screen_capture.h"

namespace kavlin {

namespace x11 {
class Grabber;
}

class X11CaptureStream final : public CaptureStream, public std::enable_shared_from_this<X11CaptureStream> {
public:
    X11CaptureStream(ContentFilter filter, StreamConfiguration configuration);
    ~X11CaptureStream() override;

    // Audio outputs are accepted; this stream delivers no sound.
    std::optional<Error> addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                         std::shared_ptr<dispatch::SerialQueue> queue) override;
    void startCapture(CaptureCompletion completion) override;
    void stopCapture(CaptureCompletion completion) override;

private:
    std::optional<Error> start();
    std::optional<Error> stop();

    const ContentFilter filter_;
    const StreamConfiguration configuration_;
    CaptureStreamOutputs outputs_;
    // Last, so that its thread is stopped before the members it uses go.
    std::unique_ptr<x11::Grabber> grabber_;
};

}  // namespace kavlin
