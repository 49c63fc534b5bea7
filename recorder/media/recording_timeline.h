// The recording's timeline: time zero is the first resume, and paused
// stretches are cut out of every sample and every input event. Every track
// places its samples through it; its lock guards nothing else.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "contracts/media/host_clock.h"
#include "contracts/media/media_time.h"
#include "contracts/media/sample_buffer.h"
#include "recorder/media/recording_stretches.h"

namespace kavlin {

class RecordingTimeline {
public:
    struct Resumption {
        bool first = false;
        // The resume moment on the timeline, paused stretches cut out.
        MediaTime at;
    };

    // Where the recording stands when it begins to finish.
    struct Ending {
        double durationMs = 0;
        MediaTime endTime;
        // The host moment of the stop, before the pauses are taken off.
        MediaTime stoppedAt;
        bool sessionStarted = false;
        bool recordingStarted = false;
    };

    explicit RecordingTimeline(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

    // These three run on the main queue, where the signals are handled; the
    // rest on any queue.
    // False when there was nothing to pause.
    bool pause();
    // Nothing when there was nothing to resume.
    std::optional<Resumption> resume();
    // Nothing when it begins to finish a second time.
    std::optional<Ending> finish();

    // The sample moved back by the time spent paused; nothing while the
    // recording is paused or finishing.
    std::optional<SampleBuffer> shifted(const SampleBuffer& sample);
    // The parts of a sound captured while recording, by the moment of
    // capture, each moved back by the time paused before it; also for sound
    // that arrives in a pause or after the stop.
    std::vector<SampleBuffer> keptSound(const SampleBuffer& sound);
    // The host moment of the stop, once finishing has begun.
    std::optional<MediaTime> stoppedAt();
    std::optional<double> eventTimeMs();
    bool finishing();

    // The moment the movie's session is to start at: the first resume, as
    // long as the session has not started. These two on the screen track's
    // queue only, which starts the session.
    std::optional<MediaTime> sessionToStart();
    void sessionStarted(MediaTime start);
    // Where the movie, and every file beside it, begins.
    std::optional<MediaTime> sessionStart();

private:
    double currentPause(double now) const;

    const std::shared_ptr<Clock> clock_;
    std::mutex lock_;
    bool active_ = false;
    bool finishing_ = false;
    std::optional<MediaTime> sessionStart_;
    std::optional<double> startedUptime_;
    std::optional<MediaTime> plannedStart_;
    std::optional<double> pausedAtUptime_;
    double pausedTotal_ = 0;
    RecordingStretches stretches_;
    std::optional<MediaTime> stoppedAt_;
};

}  // namespace kavlin
