// A capture stream on X11: start and stop run on the stream's own serial
// queue, where their completions come; while capturing, a grabber thread
// delivers the frames to the screen output on the output's queue.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "recorder/media/platform/screen_capture.h"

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
    struct Output {
        std::weak_ptr<StreamOutput> output;
        std::shared_ptr<dispatch::SerialQueue> queue;
    };

    std::optional<Error> start();
    std::optional<Error> stop();
    void deliver(std::shared_ptr<const ImageBuffer> frame, int64_t grabNanoseconds);

    const ContentFilter filter_;
    const StreamConfiguration configuration_;
    const std::shared_ptr<dispatch::SerialQueue> control_;

    std::mutex outputsMutex_;
    std::optional<Output> screenOutput_;
    std::optional<Output> audioOutput_;

    // Touched on the control queue only. False once the capture that queued
    // a frame has stopped, so that no frame reaches the output after the
    // stop completion.
    std::shared_ptr<std::atomic<bool>> live_;
    // Last, so that its thread is stopped before the members it uses go.
    std::unique_ptr<x11::Grabber> grabber_;
};

}  // namespace kavlin
