// The recording timeline: time zero is the first resume, paused stretches are
// cut out of every sample and every input event.
#include <algorithm>
#include <cmath>

#include "recorder/media/recorder.h"

namespace kavlin {

void Recorder::pause() {
    {
        std::lock_guard lock(stateLock_);
        // Before the first resume there is nothing to pause, and a repeated pause must not move
        // pausedAtUptime_, or the time already waited would not be cut out.
        if (finishing_ || !active_) return;
        active_ = false;
        pausedAtUptime_ = environment_.clock->uptimeSeconds();
    }
    environment_.emit("recordingPaused", EventFields::object());
}

void Recorder::resume() {
    bool first;
    MediaTime resumedAt;
    {
        std::unique_lock lock(stateLock_);
        if (finishing_ || active_) return;
        double now = environment_.clock->uptimeSeconds();
        MediaTime host = environment_.clock->hostTime();
        first = !startedUptime_.has_value();
        // A pause enters the total only here, when it ends: paused at uptime 10 and resumed at 14
        // adds 4 seconds. A negative difference adds nothing.
        if (pausedAtUptime_) pausedTotal_ += std::max(0.0, now - *pausedAtUptime_);
        pausedAtUptime_.reset();
        active_ = true;
        if (first) {
            startedUptime_ = now;
            plannedStart_ = host;
        }
        // The same shift shiftedBuffer gives to samples: at host time 20 with 4 seconds paused,
        // the recording goes on at 16.
        resumedAt = host - MediaTime::fromSeconds(pausedTotal_, 60000);
    }
    // The writer's session starts at the resume moment before the next frame
    // is looked at; the picture on screen is shown from that moment.
    if (first)
        startWriterNow();
    else
        showHeldPictureAtResume(resumedAt);
    if (inputRecorder_) inputRecorder_->captureCurrent();
    environment_.emit("recordingResumed", {{"resumed", !first}});
}

// Drops the sample while the recording is paused, not yet started or finishing. The retimed sample
// is a copy; the one passed in keeps its times.
std::optional<SampleBuffer> Recorder::shiftedBuffer(const SampleBuffer& sample) {
    double pausedTotal;
    {
        std::lock_guard lock(stateLock_);
        if (!active_ || finishing_) return std::nullopt;
        pausedTotal = pausedTotal_;
    }
    std::vector<SampleTiming> timing = sample.timingTable();
    if (timing.empty()) return std::nullopt;
    MediaTime offset = MediaTime::fromSeconds(pausedTotal, 60000);
    for (SampleTiming& entry : timing) {
        // An invalid stamp holds no time to shift, so it stays as it is.
        if (entry.presentationTimeStamp.isValid()) entry.presentationTimeStamp = entry.presentationTimeStamp - offset;
        if (entry.decodeTimeStamp.isValid()) entry.decodeTimeStamp = entry.decodeTimeStamp - offset;
    }
    return sample.copyWithNewTiming(std::move(timing));
}

std::optional<double> Recorder::eventTimeMs() {
    std::lock_guard lock(stateLock_);
    if (!active_ || !startedUptime_) return std::nullopt;
    double ms = (environment_.clock->uptimeSeconds() - *startedUptime_ - pausedTotal_) * 1000;
    // Started at 5, now 20, with 4 seconds paused gives 11000 ms. NaN is asked for by name because
    // it would pass the test for negatives.
    return std::isnan(ms) || ms < 0 ? 0 : ms;
}

// Length of the pause still open, which pausedTotal_ does not hold yet. Takes no lock itself,
// while pausedAtUptime_ is written under stateLock_.
double Recorder::currentPause(double now) const { return pausedAtUptime_ ? now - *pausedAtUptime_ : 0; }

}  // namespace kavlin
