/*
 * Sums the sound of several ids into one buffer of interleaved samples, placed by frame number
 * counted from the origin. The first pending frame is always frame taken_: add() mixes in at or
 * after it, and take() removes frames from the front and moves taken_ on. Nothing here locks, so
 * calls must not overlap.
 */
#include "platform/pulse/sound_mix.h"

#include <algorithm>
#include <cmath>

namespace kavlin::pulse {

SoundMix::SoundMix(int sampleRate, int channels, int64_t originNanoseconds)
    : sampleRate_(sampleRate), channels_(channels), origin_(originNanoseconds) {}

// At 48000 Hz, 10 ms after the origin is frame 480; momentOf(480) gives the same moment back.
int64_t SoundMix::frameAt(int64_t nanoseconds) const {
    return static_cast<int64_t>(std::llround(static_cast<double>(nanoseconds - origin_) * sampleRate_ / 1e9));
}

int64_t SoundMix::momentOf(int64_t frame) const {
    return origin_ + static_cast<int64_t>(std::llround(static_cast<double>(frame) * 1e9 / sampleRate_));
}

std::optional<int64_t> SoundMix::deliveredUntil(uint64_t id) const {
    auto known = next_.find(id);
    if (known == next_.end()) return std::nullopt;
    return momentOf(known->second);
}

void SoundMix::add(uint64_t id, int64_t capturedNanoseconds, const float* samples, int64_t frames) {
    int64_t position = frameAt(capturedNanoseconds);
    auto known = next_.find(id);
    const int64_t continuity = kContinuityNanoseconds * sampleRate_ / 1'000'000'000;
    // A stamp close to the id's expected frame is taken as jitter. If 960 is expected and the
    // stamp says 955, the piece starts at 960 rather than being summed over five frames already
    // mixed.
    if (known != next_.end() && std::llabs(position - known->second) <= continuity) position = known->second;
    // Moved on even if the piece is dropped below, so deliveredUntil() still advances.
    next_[id] = position + frames;

    // Frames already taken are lost: with taken_ at 1000, a 480-frame piece at 900 loses its first
    // 100.
    int64_t skipped = std::max<int64_t>(0, taken_ - position);
    if (skipped >= frames) return;
    int64_t horizon = taken_ + kHorizonNanoseconds * sampleRate_ / 1'000'000'000;
    int64_t end = std::min(position + frames, horizon);
    if (end <= position + skipped) return;

    auto needed = static_cast<size_t>((end - taken_) * channels_);
    if (pending_.size() < needed) pending_.resize(needed, 0.0f);
    float* into = pending_.data() + (position + skipped - taken_) * channels_;
    const float* from = samples + skipped * channels_;
    const int64_t count = (end - position - skipped) * channels_;
    for (int64_t i = 0; i < count; ++i) into[i] += from[i];
}

// What nobody delivered comes out as silence: 960 mono frames asked for with 600 pending end in
// 360 zeros. Later frames stay pending.
std::vector<float> SoundMix::take(int64_t untilNanoseconds, int64_t& firstFrame) {
    firstFrame = taken_;
    int64_t until = frameAt(untilNanoseconds);
    if (until <= taken_) return {};
    auto samples = static_cast<size_t>((until - taken_) * channels_);
    std::vector<float> mixed(samples, 0.0f);
    size_t ready = std::min(samples, pending_.size());
    std::copy_n(pending_.begin(), ready, mixed.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(ready));
    taken_ = until;
    return mixed;
}

}  // namespace kavlin::pulse
