#include "platform/capture/frame_shaper.h"

#include <algorithm>

namespace kavlin {

namespace {

// How early a picture may come, and how late one may come without moving the
// next ones, as fractions of the interval: pictures are at least 5/8 of an
// interval apart.
constexpr int64_t kEarlyFraction = 8;
constexpr int64_t kForgivenFraction = 4;

}  // namespace

FrameShaper::FrameShaper(FrameShape shape, Delivery delivery)
    : shape_(shape), interval_(std::max<int64_t>(shape.intervalNanoseconds, 1)), delivery_(std::move(delivery)) {}

// The rate is kept the way a network shaper keeps it: each picture moves the
// moment the next one is due one interval on. A picture may come a little
// before that moment, and one that comes a little late (its thread was not
// woken at once) does not push the next ones later. So a screen that changes
// at the frame rate gives a frame for each change, whatever the phase between
// the two clocks and the jitter of wake-ups, while over any stretch of time
// there is at most one frame per interval.
int64_t FrameShaper::nextDue() const { return due_ - interval_ / kEarlyFraction; }

void FrameShaper::fit(const uint8_t* pixels, int stride, int width, int height, ImageBuffer& frame) {
    if (!scaler_ || scaler_->sourceWidth() != width || scaler_->sourceHeight() != height)
        scaler_.emplace(width, height, shape_.width, shape_.height);
    scaler_->scale(pixels, stride, frame.row(0), frame.bytesPerRow);
}

void FrameShaper::deliver(std::shared_ptr<const ImageBuffer> frame, int64_t capturedAt) {
    due_ = std::max(capturedAt - interval_ / kForgivenFraction, due_) + interval_;
    delivery_(std::move(frame), capturedAt);
}

}  // namespace kavlin
