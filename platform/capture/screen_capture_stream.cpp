/*
 * Start and stop requests become steps on the stream's serial queue, so capturing_ needs no lock
 * and a request in the wrong state is answered with an error. Frames bypass that queue: the shaper
 * hands them to the outputs on the thread that feeds it.
 */
#include "platform/capture/screen_capture_stream.h"

namespace kavlin {

ScreenCaptureStream::ScreenCaptureStream(const char* label, std::string errorDomain)
    : errorDomain_(std::move(errorDomain)), outputs_(label) {}

Error ScreenCaptureStream::captureError(CaptureErrorCode code, std::string message) const {
    return Error{errorDomain_, static_cast<long>(code), std::move(message)};
}

std::optional<Error> ScreenCaptureStream::addStreamOutput(std::weak_ptr<StreamOutput> output,
                                                          std::shared_ptr<dispatch::SerialQueue> queue) {
    if (auto problem = outputs_.add(std::move(output), std::move(queue)))
        return captureError(CaptureErrorCode::WrongOutput, *problem);
    return std::nullopt;
}

void ScreenCaptureStream::startCapture(CaptureCompletion completion) {
    // The strong reference keeps the stream alive until its queued step has run.
    outputs_.control([self = shared_from_this()] { return self->start(); }, std::move(completion));
}

void ScreenCaptureStream::stopCapture(CaptureCompletion completion) {
    outputs_.control([self = shared_from_this()] { return self->stop(); }, std::move(completion));
}

std::unique_ptr<FrameShaper> ScreenCaptureStream::makeShaper(FrameShape shape) {
    // The plain this is used without locking the weak pointer, so the stream must outlive any
    // delivery made here. The weak reference goes along with the picture.
    return std::make_unique<FrameShaper>(
        shape, [this, self = std::weak_ptr<CaptureStream>(weak_from_this())](std::shared_ptr<const ImageBuffer> frame,
                                                                             int64_t capturedAt) {
            outputs_.deliverPicture(self, std::move(frame), capturedAt);
        });
}

std::optional<Error> ScreenCaptureStream::start() {
    if (capturing_) return captureError(CaptureErrorCode::WrongState, "The stream is already capturing");
    // Opened before begin, which may start a thread that delivers at once. If begin fails,
    // capturing_ stays false and start can be tried again.
    outputs_.open();
    if (auto error = begin()) {
        outputs_.close();
        return error;
    }
    capturing_ = true;
    return std::nullopt;
}

std::optional<Error> ScreenCaptureStream::stop() {
    if (!capturing_) return captureError(CaptureErrorCode::WrongState, "The stream is not capturing");
    // First the source of pictures ends, then close drops those still queued.
    end();
    outputs_.close();
    capturing_ = false;
    return std::nullopt;
}

}  // namespace kavlin
