// Capture moments of a record stream's buffers on CLOCK_MONOTONIC.
//
// The server estimates, for a buffer, when its first sample was captured (now
// minus the stream's latency). Those estimates are noisy by a few
// milliseconds and wander while the stream settles, but the sample count is
// exact. So the timeline is anchored on the median of recent estimates once
// they have settled, every buffer is placed by counting frames forward from
// that anchor, and the anchor moves only when the estimates stay clearly away
// from it (samples lost by the server, or a sound card whose clock runs apart
// from the system's), or when the buffers would end after they arrived. Once
// settled, it moves by at most a hundredth of each buffer's length: a
// source that delivers in bursts or whose clock runs fast or slow is fitted
// by small, evenly spread steps, never by a jump that would cut or pad the
// sound by a whole stretch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kavlin::pulse {

class CaptureTimeline {
public:
    // `maxAhead`: how far a buffer's moment may lie after its arrival. A
    // monitor's samples are delivered before they are heard, by up to the
    // sink's latency; a source's are captured before they arrive.
    // How a settled anchor moves: in small steps, or at once where sound of
    // several streams is lined up by its stamps (the computer's sound mix).
    enum class Corrections { spread, atOnce };

    explicit CaptureTimeline(int sampleRate, int64_t maxAheadNanoseconds = 0,
                             Corrections corrections = Corrections::spread)
        : sampleRate_(sampleRate), maxAhead_(maxAheadNanoseconds), corrections_(corrections) {}

    // The capture moment in nanoseconds of the first of the next `frames`
    // frames, given the server's estimate of it when it has a fresh one, and
    // the moment the buffer arrived (which it cannot have followed).
    int64_t place(std::optional<int64_t> estimate, int64_t arrival, int64_t frames);
    // Frames the server reports as lost: they keep their place in time.
    void skip(int64_t frames) { counted_ += frames; }

    // How long the anchor follows the estimates before it is held.
    static constexpr int64_t kSettlingNanoseconds = 2'000'000'000;
    // How far, as a median over one window of buffers, the estimates may
    // stay from the counted time before the anchor follows them. PipeWire's
    // PulseAudio server loses samples under load without saying so: a short
    // window follows it within a fraction of a second.
    static constexpr int64_t kToleranceNanoseconds = 15'000'000;
    static constexpr size_t kWindow = 10;
    // The settled anchor moves by at most a buffer's length divided by this.
    static constexpr int64_t kSlewDivisor = 100;

private:
    int64_t durationOf(int64_t frames) const {
        return frames / sampleRate_ * 1'000'000'000 + frames % sampleRate_ * 1'000'000'000 / sampleRate_;
    }

    int sampleRate_;
    int64_t maxAhead_;
    Corrections corrections_;
    int64_t counted_ = 0;
    std::optional<int64_t> anchor_;
    // Where the anchor is heading; it reaches it step by step once settled.
    int64_t target_ = 0;
    // Counted time at the first estimate: settling is measured from there.
    std::optional<int64_t> firstEstimateAt_;
    bool settled_ = false;
    std::vector<int64_t> offsets_;
};

}  // namespace kavlin::pulse
