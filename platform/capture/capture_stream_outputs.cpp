/*
 * A picture crosses from the capture thread to the output's queue as a posted block that carries
 * the stream, the output and the capture's live flag. The block checks all three when it runs,
 * since any may have ended while it waited. open has to come before the first picture, because the
 * flag is read there without a null check. outputsMutex_ guards output_ alone.
 */
#include "platform/capture/capture_stream_outputs.h"

#include "contracts/media/host_clock.h"

namespace kavlin {

CaptureStreamOutputs::CaptureStreamOutputs(const char* label) : control_(dispatch::SerialQueue::create(label)) {}

CaptureStreamOutputs::~CaptureStreamOutputs() { close(); }

std::optional<std::string> CaptureStreamOutputs::add(std::weak_ptr<StreamOutput> output,
                                                     std::shared_ptr<dispatch::SerialQueue> queue) {
    if (!queue) return "A stream output needs a queue";
    std::lock_guard lock(outputsMutex_);
    if (output_) return "The stream already has an output";
    output_ = Output{std::move(output), std::move(queue)};
    return std::nullopt;
}

void CaptureStreamOutputs::control(std::function<std::optional<Error>()> step, CaptureCompletion completion) {
    control_->async([step = std::move(step), completion = std::move(completion)] { completion(step()); });
}

void CaptureStreamOutputs::open() { live_ = std::make_shared<std::atomic<bool>>(true); }

// Before the first open there is no flag to clear, a case the destructor meets when a stream never
// started.
void CaptureStreamOutputs::close() {
    if (live_) *live_ = false;
}

void CaptureStreamOutputs::deliverPicture(const std::weak_ptr<CaptureStream>& stream,
                                          std::shared_ptr<const ImageBuffer> frame, int64_t capturedAt) {
    std::optional<Output> target;
    {
        std::lock_guard lock(outputsMutex_);
        target = output_;
    }
    if (!target) return;
    SampleBuffer sample = SampleBuffer::picture(
        std::move(frame),
        SampleTiming{MediaTime::invalid(), hostTimeFromNanoseconds(capturedAt), MediaTime::invalid()});
    // The flag is captured by value, so a picture queued before a close still sees its own
    // capture's false flag after the next open. The weak pointers keep a waiting picture from
    // holding the stream or the output alive.
    target->queue->async([stream, output = target->output, live = live_, sample] {
        if (!*live) return;
        auto self = stream.lock();
        auto receiver = output.lock();
        if (self && receiver) receiver->sampleCaptured(*self, sample);
    });
}

}  // namespace kavlin
