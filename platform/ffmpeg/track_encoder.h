// What an input's encoder thread drives: one track's encoder, fed samples
// already placed on the session's timeline, writing its packets to the muxer.
#pragma once

#include <optional>

#include "contracts/media/error.h"
#include "contracts/media/media_time.h"
#include "contracts/media/sample_buffer.h"

namespace kavlin::ffmpeg {

class TrackEncoder {
public:
    virtual ~TrackEncoder() = default;
    // Encodes one sample whose presentation time is `offset` after the
    // session start. Samples the track cannot use are skipped, not errors.
    virtual bool encode(const SampleBuffer& sample, MediaTime offset, Error& error) = 0;
    // Encodes everything still held. With a session length the track ends
    // exactly there.
    virtual bool finish(std::optional<MediaTime> sessionDuration, Error& error) = 0;
    // A track whose format is taken from its first sample has none before it.
    virtual bool formatPending() const { return false; }
    // Settles on a default format instead of waiting for the first sample.
    virtual bool settleFormat(Error&) { return true; }
};

}  // namespace kavlin::ffmpeg
