#include "platform/pulse/capture_timeline.h"

#include <algorithm>

namespace kavlin::pulse {

namespace {

int64_t median(std::vector<int64_t> values) {
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

int64_t CaptureTimeline::place(std::optional<int64_t> estimate, int64_t arrival, int64_t frames) {
    const int64_t countedTime = durationOf(counted_);
    if (!estimate) {
        // Until the server says better, the buffer ended as it arrived.
        if (!anchor_) anchor_ = target_ = arrival - durationOf(frames) - countedTime;
    } else {
        // Where frame 0 would lie if this estimate were exact.
        offsets_.push_back(*estimate - countedTime);
        if (!settled_) {
            // Only the latest estimates count: a server whose sample clock
            // runs apart from the system's moves them steadily.
            if (offsets_.size() > kWindow) offsets_.erase(offsets_.begin());
            anchor_ = target_ = median(offsets_);
            if (!firstEstimateAt_) firstEstimateAt_ = countedTime;
            if (countedTime - *firstEstimateAt_ >= kSettlingNanoseconds) {
                settled_ = true;
                offsets_.clear();
            }
        } else if (offsets_.size() == kWindow) {
            int64_t drift = median(offsets_) - target_;
            if (drift > kToleranceNanoseconds || drift < -kToleranceNanoseconds) target_ += drift;
            offsets_.clear();
        }
    }
    // No sample is captured after it arrived (or further ahead than a
    // monitor's sink holds it): a source that delivers ahead of its own clock
    // (as PulseAudio's sine source does) is held to the arrivals instead of
    // running into the future.
    int64_t late = target_ + countedTime + durationOf(frames) - arrival - maxAhead_;
    if (late > kToleranceNanoseconds) target_ -= late;
    if (!settled_ || corrections_ == Corrections::atOnce) {
        anchor_ = target_;
    } else {
        int64_t step = durationOf(frames) / kSlewDivisor;
        *anchor_ += std::clamp(target_ - *anchor_, -step, step);
    }
    counted_ += frames;
    return *anchor_ + countedTime;
}

}  // namespace kavlin::pulse
