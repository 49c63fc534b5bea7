// Readying a new recorder: attach the screen track to its stream, then bring
// up the optional tracks in a fixed order.
#include "recorder/media/recorder.h"

namespace kavlin {

std::optional<Error> Recorder::prepare() {
    if (auto error = screen_->prepare()) return error;

    if (systemAudio_) {
        if (std::optional<Error> error = systemAudio_->prepare())
            environment_.emit(event::kSystemAudioFailed, {{"message", error->message}});
    }
    if (microphone_) {
        if (std::optional<Error> error = microphone_->prepare()) return error;
    }
    if (camera_) {
        if (std::optional<Error> error = camera_->prepare())
            environment_.emit(event::kCameraFailed, {{"message", error->message}});
    }

    if (windowTracker_) windowTracker_->start(*environment_.windowServer);

    auto inputRecorder = environment_.makeInputRecorder(inputSink(), configuration_, windowTracker_);
    if (inputRecorder && inputRecorder->start()) {
        // Active only when the presses over every window are recorded; the
        // pointer's positions are recorded either way.
        std::optional<std::string> unseen = inputRecorder->unseenPresses();
        inputActive_ = !unseen;
        if (unseen) environment_.warn(*unseen);
        inputRecorder_ = std::move(inputRecorder);
    }
    return std::nullopt;
}

}  // namespace kavlin
