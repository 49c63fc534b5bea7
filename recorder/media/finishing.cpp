// Ending a recording: stop, keeping the movie and the events file, or cancel,
// leaving nothing behind.
#include <unistd.h>

#include <cmath>

#include "recorder/media/recorder.h"
#include "recorder/message_excerpt.h"

namespace kavlin {

struct Recorder::FinishState {
    bool cancelled = false;
    double durationMs = 0;
    MediaTime endTime;
    std::vector<CursorSample> cursor;
    std::vector<InputEvent> events;
    bool writerStarted = false;
    bool cameraStarted = false;
    bool recordingStarted = false;
};

namespace {

// The host matches this text word for word.
constexpr const char* kWriterFailedMessage = "AVAssetWriter failed";
constexpr const char* kNoPictureMessage = "The screen capture delivered no picture, so no movie was written";

// Whole decibels relative to full scale, halves away from zero; -120 when no
// sample was above zero.
EventFields peakDb(float peak) {
    if (!(peak > 0)) return -120;
    float db = 20.0f * std::log10(peak);
    return static_cast<double>(std::round(db));
}

// Files only: a directory at one of these paths is never removed.
void removeFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace

void Recorder::finish(bool cancelled) {
    auto state = std::make_shared<FinishState>();
    state->cancelled = cancelled;
    {
        std::lock_guard lock(stateLock_);
        if (finishing_) return;
        finishing_ = true;
        active_ = false;

        double now = environment_.clock->uptimeSeconds();
        if (startedUptime_) {
            double ms = (now - *startedUptime_ - pausedTotal_ - currentPause(now)) * 1000;
            state->durationMs = std::isnan(ms) || ms < 0 ? 0 : ms;
        }
        state->cursor = cursor_;
        state->events = events_;
        state->writerStarted = writerStarted_;
        state->recordingStarted = plannedStart_.has_value();

        double nowAgain = environment_.clock->uptimeSeconds();
        MediaTime host = environment_.clock->hostTime();
        state->endTime = host - MediaTime::fromSeconds(currentPause(nowAgain) + pausedTotal_, 60000);
        if (sessionStart_) {
            double ms = (state->endTime - *sessionStart_).seconds() * 1000;
            state->durationMs = std::isnan(ms) || ms < 0 ? 0 : ms;
        }
    }

    if (inputRecorder_) inputRecorder_->stop();
    if (windowTracker_) windowTracker_->stop();
    if (captureSession_) captureSession_->stopRunning();
    if (cameraSession_) cameraSession_->stopRunning();
    {
        std::lock_guard lock(stateLock_);
        state->cameraStarted = cameraStarted_;
    }

    bool systemStarted;
    int64_t systemBuffers;
    float systemPeak;
    {
        std::lock_guard lock(stateLock_);
        systemStarted = systemStarted_;
        systemBuffers = systemBuffers_;
        systemPeak = systemPeak_;
    }
    if (configuration_.systemAudioFile)
        environment_.emit("systemAudioStats",
                          {{"buffers", systemBuffers}, {"started", systemStarted}, {"peakDb", peakDb(systemPeak)}});
    // Nothing waits for the system stream: the path is closed below.
    if (systemWriter_ && systemStream_) systemStream_->stopCapture([](std::optional<Error>) {});

    // Everything else waits for the stream to say it has stopped, however
    // long: the X11 stream always answers, and a time limit would only trade
    // a wait for a movie cut short.
    auto self = shared_from_this();
    stream_->stopCapture([self, state](std::optional<Error>) { self->finishAfterStreamStopped(*state); });
}

void Recorder::finishAfterStreamStopped(const FinishState& state) {
    bool systemOpen = false;
    systemQueue_->sync([this, &systemOpen] {
        systemClosed_ = true;
        std::lock_guard lock(stateLock_);
        systemOpen = systemStarted_;
    });
    if (state.cancelled) {
        writer_->cancelWriting();
        if (cameraWriter_) cameraWriter_->cancelWriting();
        if (systemWriter_) systemWriter_->cancelWriting();
        if (configuration_.systemAudioFile) removeFile(*configuration_.systemAudioFile);
        removeFile(configuration_.outputFile);
        removeFile(configuration_.eventsFile);
        if (configuration_.cameraFile) removeFile(*configuration_.cameraFile);
        environment_.exit(0);
        return;
    }

    // A failure to write the events file must not cost the movie, but the
    // host must learn that the pointer's record is gone.
    if (std::optional<std::string> failure =
            writeEventsFile(configuration_.eventsFile, EventsDocument{state.durationMs, state.cursor, state.events})) {
        std::string message =
            "The events file \"" + excerpt(configuration_.eventsFile) + "\" was not written: " + *failure;
        environment_.emit("eventsFileFailed", {{"message", message}});
        environment_.warn(message);
    }

    auto self = shared_from_this();
    std::function<void()> outcome = [self] { self->reportOutcome(); };
    auto group = std::make_shared<dispatch::Group>();
    if (!state.writerStarted) {
        if (!state.recordingStarted) {
            environment_.exit(0);
            return;
        }
        // A recording that was started but whose movie could not be created
        // is a failure, not an empty success.
        outcome = [self] { self->failWithWriterError(); };
    } else {
        bool hasPicture = false;
        mediaQueue_->sync([this, &state, &hasPicture] { hasPicture = repeatLastFrame(state.endTime); });
        if (hasPicture) {
            writer_->endSession(state.endTime);
            videoInput_->markAsFinished();
            if (audioInput_) audioInput_->markAsFinished();
            group->enter();
            writer_->finishWriting([group] { group->leave(); });
        } else {
            // A movie without video would be reported as a recording that is
            // not: it is removed and the run fails.
            writer_->cancelWriting();
            outcome = [self] { self->environment_.fail(kNoPictureMessage, 7); };
        }
    }
    // The camera movie and the system-audio file are complete in every case,
    // also beside a failed screen movie.
    if (state.cameraStarted) finishCamera(state.endTime, group);
    if (systemOpen && systemWriter_ && systemInput_) finishSystemAudio(state.endTime, group);
    bool cameraStarted = state.cameraStarted;
    group->notify(*mediaQueue_, [self, group, cameraStarted, outcome] {
        if (cameraStarted) self->reportCameraOutcome();
        outcome();
    });
}

bool Recorder::repeatLastFrame(const MediaTime& endTime) {
    std::optional<SampleBuffer> last;
    {
        std::lock_guard lock(stateLock_);
        last = lastVideoBuffer_;
    }
    if (!last) return false;
    if (!(endTime > last->presentationTime())) return true;
    std::optional<SampleBuffer> repeated =
        last->copyWithNewTiming({{MediaTime::invalid(), endTime, MediaTime::invalid()}});
    if (repeated && videoInput_->isReadyForMoreMediaData()) videoInput_->append(*repeated);
    return true;
}

void Recorder::reportOutcome() {
    if (writer_->status() == WriterStatus::Completed) {
        environment_.emit("recordingFinished", EventFields::object());
        environment_.exit(0);
        return;
    }
    failWithWriterError();
}

void Recorder::failWithWriterError() {
    std::optional<Error> error = writer_->error();
    environment_.fail(error ? error->message : kWriterFailedMessage, 7);
}

}  // namespace kavlin
