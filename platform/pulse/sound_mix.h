// Several streams of one format laid on one timeline and summed: each
// stream's frames land where they were captured, and the mix is handed out
// in order, with silence where nothing played, so the result has no holes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kavlin::pulse {

class SoundMix {
public:
    // Frame 0 of the timeline is the moment `originNanoseconds`.
    SoundMix(int sampleRate, int channels, int64_t originNanoseconds);

    // `frames` interleaved frames of stream `id`, the first captured at
    // `capturedNanoseconds`. What lands on frames already handed out is
    // lost; what lies further ahead than the mix holds is dropped.
    void add(uint64_t id, int64_t capturedNanoseconds, const float* samples, int64_t frames);
    // The stream has ended: its next frames are placed afresh.
    void remove(uint64_t id) { next_.erase(id); }

    // The frames from the first not yet handed out up to `untilNanoseconds`
    // (nothing when that lies before them); `firstFrame` is set to the index
    // of the first.
    std::vector<float> take(int64_t untilNanoseconds, int64_t& firstFrame);
    // The moment of a frame of the timeline.
    int64_t momentOf(int64_t frame) const;
    // The moment up to which a stream has delivered; nothing for a stream
    // not heard of (or removed).
    std::optional<int64_t> deliveredUntil(uint64_t id) const;

    // A stream's frames follow on from its last ones unless the capture
    // moments say they are further apart than this: the moments wander by a
    // few milliseconds, and every jump would be a click.
    static constexpr int64_t kContinuityNanoseconds = 20'000'000;
    // How far ahead of the frames handed out the mix holds frames.
    static constexpr int64_t kHorizonNanoseconds = 5'000'000'000;

private:
    int64_t frameAt(int64_t nanoseconds) const;

    const int sampleRate_;
    const int channels_;
    const int64_t origin_;
    int64_t taken_ = 0;
    // Frames from `taken_` on, summed.
    std::vector<float> pending_;
    std::map<uint64_t, int64_t> next_;
};

}  // namespace kavlin::pulse
