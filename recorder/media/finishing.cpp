// Ending a recording: stop, keeping the movie, the files beside it and the
// events file, or cancel, leaving nothing behind.
#include <unistd.h>

#include "recorder/media/recorder.h"
#include "recorder/message_excerpt.h"

namespace kavlin {

struct Recorder::FinishState {
    bool cancelled = false;
    RecordingTimeline::Ending ending;
    std::vector<CursorSample> cursor;
    std::vector<InputEvent> events;
};

void Recorder::finish(bool cancelled) {
    std::optional<RecordingTimeline::Ending> ending = timeline_->finish();
    if (!ending) return;
    auto state = std::make_shared<FinishState>();
    state->cancelled = cancelled;
    state->ending = *ending;
    {
        std::lock_guard lock(inputLock_);
        state->cursor = cursor_;
        state->events = events_;
    }

    if (inputRecorder_) inputRecorder_->stop();
    if (windowTracker_) windowTracker_->stop();
    stopTracks(state);
}

void Recorder::stopTracks(const std::shared_ptr<FinishState>& state) {
    auto nothingWaits = [] {};
    if (microphone_) microphone_->stop(nothingWaits);
    if (camera_) camera_->stop(nothingWaits);
    if (systemAudio_) systemAudio_->stop(nothingWaits);
    // Everything else waits for the screen stream.
    auto self = shared_from_this();
    screen_->stop([self, state] { self->finishAfterStreamStopped(*state); });
}

void Recorder::finishAfterStreamStopped(const FinishState& state) {
    if (state.cancelled) {
        screen_->cancel();
        if (microphone_) microphone_->cancel();
        if (camera_) camera_->cancel();
        if (systemAudio_) systemAudio_->cancel();
        // Files only: a directory at this path is never removed.
        ::unlink(configuration_.eventsFile.c_str());
        environment_.exit(RecorderExitCode::Finished);
        return;
    }

    // A failure to write the events file must not cost the movie, but the
    // host must learn that the pointer's record is gone.
    if (std::optional<std::string> failure = writeEventsFile(
            configuration_.eventsFile, EventsDocument{state.ending.durationMs, state.cursor, state.events})) {
        std::string message =
            "The events file \"" + excerpt(configuration_.eventsFile) + "\" was not written: " + *failure;
        environment_.emit(event::kEventsFileFailed, {{"message", message}});
        environment_.warn(message);
    }

    const MediaTime& endTime = state.ending.endTime;
    auto self = shared_from_this();
    std::function<void()> outcome = [self] { self->reportOutcome(); };
    auto group = std::make_shared<dispatch::Group>();
    if (!state.ending.sessionStarted) {
        if (!state.ending.recordingStarted) {
            if (systemAudio_) systemAudio_->finish(endTime, group);
            environment_.exit(RecorderExitCode::Finished);
            return;
        }
        // A recording that was started but whose movie could not be created
        // is a failure, not an empty success.
        outcome = [self] { self->failWithMovieError(); };
    } else if (screen_->showLastPictureUntil(endTime)) {
        if (microphone_) microphone_->finish(endTime, group);
        screen_->finish(endTime, group);
    } else {
        // A movie without video would be reported as a recording that is
        // not: it is removed and the run fails.
        screen_->discard();
        outcome = [self] { self->environment_.fail(failure::kNoPicture, RecorderExitCode::MovieIncomplete); };
    }
    // The camera movie and the system-audio file are complete in every case,
    // also beside a failed screen movie.
    if (camera_) camera_->finish(endTime, group);
    if (systemAudio_) systemAudio_->finish(endTime, group);
    group->notify(screen_->queue(), [self, group, outcome] {
        if (self->camera_) self->camera_->reportOutcome();
        outcome();
    });
}

void Recorder::reportOutcome() {
    if (screen_->movieCompleted()) {
        environment_.emit(event::kRecordingFinished, EventFields::object());
        environment_.exit(RecorderExitCode::Finished);
        return;
    }
    failWithMovieError();
}

void Recorder::failWithMovieError() {
    std::optional<Error> error = screen_->movieError();
    environment_.fail(error ? error->message : failure::kWriterFailed, RecorderExitCode::MovieIncomplete);
}

}  // namespace kavlin
