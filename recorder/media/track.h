// One track of the recording (the screen, the microphone, the camera, the
// computer's sound): it takes its source's samples on a queue of its own,
// places them on the recording's timeline and ends its file with the
// recording. Its state is its own; only the timeline is shared. Where an
// entry point belongs is asserted (dispatch/owning_queue.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "contracts/media/error.h"
#include "contracts/media/media_time.h"
#include "contracts/media/sample_buffer.h"
#include "dispatch/dispatch.h"

namespace kavlin {

class Track {
public:
    virtual ~Track() = default;
    // Readies the source and the file. A source whose failure is reported
    // before the recording begins runs from here on.
    virtual std::optional<Error> prepare() = 0;
    // One sample of the source, on the track's queue.
    virtual void append(const SampleBuffer& sample) = 0;
    // Ends the source, on the main queue; `stopped` comes once no further
    // sample is taken.
    virtual void stop(std::function<void()> stopped) = 0;
    // Ends the file at `endTime`; `group` is left once it is written. Called
    // where the screen stream said it stopped, never on the track's queue,
    // for which it may wait.
    virtual void finish(const MediaTime& endTime, const std::shared_ptr<dispatch::Group>& group) = 0;
    // Leaves no file of the track behind.
    virtual void cancel() = 0;
};

}  // namespace kavlin
