// The stretches of host time that a recording keeps: from each start or
// resume to the next pause or the stop. Sound is kept by when it was
// captured, not by when it arrived: a microphone that delivers in bursts
// hands over sound of a stretch after the stretch has ended, and sound of a
// pause after the resume.
#pragma once

#include <optional>
#include <vector>

#include "contracts/media/media_time.h"
#include "contracts/media/sample_buffer.h"

namespace kavlin {

class RecordingStretches {
public:
    // A stretch begins at `at`; everything in it moves back by `pausedBefore`
    // on the recording's timeline.
    void begin(const MediaTime& at, const MediaTime& pausedBefore);
    // The open stretch, if any, ends at `at`.
    void end(const MediaTime& at);

    // The parts of an audio buffer captured inside the stretches, each moved
    // onto the recording's timeline; nothing for a buffer outside them all.
    std::vector<SampleBuffer> keptSound(const SampleBuffer& sound) const;

private:
    struct Stretch {
        MediaTime start;
        std::optional<MediaTime> end;
        MediaTime pausedBefore;
    };
    std::vector<Stretch> stretches_;
};

}  // namespace kavlin
