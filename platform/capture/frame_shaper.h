// The part of screen capture that is the same whatever delivers the
// pictures (an X server's grabs, a PipeWire screen cast): pictures at most
// one per frame interval, fitted into frames of the configured size, handed
// on with the moment they were captured. The capture asks when the next
// picture is due, fits it into a frame of its pool unless it was made at the
// frame's size already, and delivers it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/capture/bgra_scaler.h"
#include "platform/capture/frame_shape.h"

namespace kavlin {

class FrameShaper {
public:
    using Delivery = std::function<void(std::shared_ptr<const ImageBuffer> frame, int64_t capturedAt)>;

    FrameShaper(FrameShape shape, Delivery delivery);

    const FrameShape& shape() const { return shape_; }

    // The earliest moment (CLOCK_MONOTONIC nanoseconds) of the next picture:
    // one that comes before is skipped or waited for.
    int64_t nextDue() const;
    // True when a picture of this size is a frame as it is.
    bool fitsAsItIs(int width, int height) const { return width == shape_.width && height == shape_.height; }
    // Puts a picture of 32-bit B, G, R, X pixels into `frame`, scaled to the
    // frame's size, keeping its aspect ratio.
    void fit(const uint8_t* pixels, int stride, int width, int height, ImageBuffer& frame);
    // Hands the frame captured at `capturedAt` on; the next is due an
    // interval later.
    void deliver(std::shared_ptr<const ImageBuffer> frame, int64_t capturedAt);

private:
    const FrameShape shape_;
    const int64_t interval_;
    const Delivery delivery_;
    int64_t due_ = 0;
    std::optional<BgraScaler> scaler_;
};

}  // namespace kavlin
