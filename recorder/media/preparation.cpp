// Readying a new recorder: attach it to the screen stream, then bring up the
// optional paths in a fixed order.
#include "recorder/media/recorder.h"

namespace kavlin {

std::optional<Error> Recorder::prepare() {
    if (auto error = stream_->addStreamOutput(weak_from_this(), StreamOutputType::Screen, mediaQueue_)) return error;

    if (configuration_.systemAudioFile) {
        if (std::optional<Error> error = prepareSystemAudio(*configuration_.systemAudioFile))
            environment_.emit("systemAudioFailed", {{"message", error->message}});
    }
    if (configuration_.microphone && audioInput_) {
        if (std::optional<Error> error = prepareMicrophone()) return error;
    }
    if (configuration_.cameraFile) {
        if (std::optional<Error> error = prepareCamera(*configuration_.cameraFile))
            environment_.emit("cameraFailed", {{"message", error->message}});
    }

    if (windowTracker_) windowTracker_->start(*environment_.windowServer);

    auto inputRecorder = environment_.makeInputRecorder(inputSink(), configuration_, windowTracker_);
    if (inputRecorder && inputRecorder->start()) {
        inputRecorder_ = std::move(inputRecorder);
        inputActive_ = true;
    }
    return std::nullopt;
}

}  // namespace kavlin
