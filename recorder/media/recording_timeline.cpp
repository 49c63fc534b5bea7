/*
 * Keeps the account of when recording started, paused and stopped, and uses it to place samples
 * and events on a timeline without the pauses. Uptime seconds measure pauses and event times,
 * while host time marks stretches and the movie's start and end. pause(), resume() and finish()
 * change the state under the lock that the other queues' reads also take. The paused total grows
 * only on resume, so a pause still running is added separately when finishing.
 */
#include "recorder/media/recording_timeline.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dispatch/owning_queue.h"

namespace kavlin {

bool RecordingTimeline::pause() {
    dispatch::assertOnQueue(dispatch::mainQueue(), "RecordingTimeline::pause");
    std::lock_guard lock(lock_);
    if (finishing_ || !active_) return false;
    active_ = false;
    pausedAtUptime_ = clock_->uptimeSeconds();
    stretches_.end(clock_->hostTime());
    return true;
}

std::optional<RecordingTimeline::Resumption> RecordingTimeline::resume() {
    dispatch::assertOnQueue(dispatch::mainQueue(), "RecordingTimeline::resume");
    std::lock_guard lock(lock_);
    if (finishing_ || active_) return std::nullopt;
    double now = clock_->uptimeSeconds();
    MediaTime host = clock_->hostTime();
    bool first = !startedUptime_.has_value();
    // Paused at uptime 10 and resumed at 14 adds 4 seconds; a clock that went backwards adds
    // nothing.
    if (pausedAtUptime_) pausedTotal_ += std::max(0.0, now - *pausedAtUptime_);
    // If this stayed set, finish() would count the same pause twice.
    pausedAtUptime_.reset();
    active_ = true;
    if (first) {
        startedUptime_ = now;
        plannedStart_ = host;
    }
    MediaTime pausedBefore = MediaTime::fromSeconds(pausedTotal_, 60000);
    stretches_.begin(host, pausedBefore);
    // Started at host 100, paused at 110 and resumed at 114, this gives 110: the timeline goes on
    // where the pause began.
    return Resumption{first, host - pausedBefore};
}

std::optional<RecordingTimeline::Ending> RecordingTimeline::finish() {
    dispatch::assertOnQueue(dispatch::mainQueue(), "RecordingTimeline::finish");
    std::lock_guard lock(lock_);
    if (finishing_) return std::nullopt;
    finishing_ = true;
    active_ = false;

    Ending ending;
    double now = clock_->uptimeSeconds();
    if (startedUptime_) {
        // Started at 100 with 4 seconds of earlier pauses, paused at 120 and stopped at 125: 125 -
        // 100 - 4 - 5 leaves 16 seconds, or 16000 ms.
        double ms = (now - *startedUptime_ - pausedTotal_ - currentPause(now)) * 1000;
        ending.durationMs = std::isnan(ms) || ms < 0 ? 0 : ms;
    }
    ending.sessionStarted = sessionStart_.has_value();
    ending.recordingStarted = plannedStart_.has_value();

    // Read again right beside the host time, so that the running pause and the host moment it is
    // taken from match closely.
    double nowAgain = clock_->uptimeSeconds();
    MediaTime host = clock_->hostTime();
    ending.endTime = host - MediaTime::fromSeconds(currentPause(nowAgain) + pausedTotal_, 60000);
    ending.stoppedAt = host;
    stoppedAt_ = host;
    stretches_.end(host);
    // With a session open, the duration is measured from its start to the end time and replaces
    // the uptime figure.
    if (sessionStart_) {
        double ms = (ending.endTime - *sessionStart_).seconds() * 1000;
        ending.durationMs = std::isnan(ms) || ms < 0 ? 0 : ms;
    }
    return ending;
}

std::optional<SampleBuffer> RecordingTimeline::shifted(const SampleBuffer& sample) {
    double pausedTotal;
    {
        // Only the total is read under the lock; the timing table is copied and changed after its
        // release.
        std::lock_guard lock(lock_);
        if (!active_ || finishing_) return std::nullopt;
        pausedTotal = pausedTotal_;
    }
    std::vector<SampleTiming> timing = sample.timingTable();
    if (timing.empty()) return std::nullopt;
    MediaTime offset = MediaTime::fromSeconds(pausedTotal, 60000);
    for (SampleTiming& entry : timing) {
        // Invalid stamps are left as they are, since there is no time to move.
        if (entry.presentationTimeStamp.isValid()) entry.presentationTimeStamp = entry.presentationTimeStamp - offset;
        if (entry.decodeTimeStamp.isValid()) entry.decodeTimeStamp = entry.decodeTimeStamp - offset;
    }
    return sample.copyWithNewTiming(std::move(timing));
}

std::vector<SampleBuffer> RecordingTimeline::keptSound(const SampleBuffer& sound) {
    std::lock_guard lock(lock_);
    return stretches_.keptSound(sound);
}

std::optional<MediaTime> RecordingTimeline::stoppedAt() {
    std::lock_guard lock(lock_);
    return stoppedAt_;
}

std::optional<double> RecordingTimeline::eventTimeMs() {
    std::lock_guard lock(lock_);
    // While active no pause is running, so the paused total alone is enough below.
    if (!active_ || !startedUptime_) return std::nullopt;
    double ms = (clock_->uptimeSeconds() - *startedUptime_ - pausedTotal_) * 1000;
    return std::isnan(ms) || ms < 0 ? 0 : ms;
}

bool RecordingTimeline::finishing() {
    std::lock_guard lock(lock_);
    return finishing_;
}

// Empty before the first resume too. The same start is offered until sessionStarted() is called,
// which lets a refused writer start be retried.
std::optional<MediaTime> RecordingTimeline::sessionToStart() {
    std::lock_guard lock(lock_);
    if (sessionStart_) return std::nullopt;
    return plannedStart_;
}

void RecordingTimeline::sessionStarted(MediaTime start) {
    std::lock_guard lock(lock_);
    sessionStart_ = start;
}

std::optional<MediaTime> RecordingTimeline::sessionStart() {
    std::lock_guard lock(lock_);
    return sessionStart_;
}

// Reads state guarded by lock_ without taking it, so the caller must hold the lock.
double RecordingTimeline::currentPause(double now) const { return pausedAtUptime_ ? now - *pausedAtUptime_ : 0; }

}  // namespace kavlin
