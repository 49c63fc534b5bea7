// The one recording of the process: its timeline, which drives one track per
// source (the screen, the microphone, the camera, the computer's sound), the
// input recorded beside them, and the way it is paused, resumed and finished.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contracts/desktop/window_server.h"
#include "contracts/media/camera_capture.h"
#include "contracts/media/capture_device.h"
#include "contracts/media/error.h"
#include "contracts/media/host_clock.h"
#include "contracts/media/movie_writer.h"
#include "contracts/media/screen_capture.h"
#include "dispatch/dispatch.h"
#include "recorder/configuration.h"
#include "recorder/event_channel.h"
#include "recorder/host_protocol.h"
#include "recorder/input/events_document.h"
#include "recorder/input/input_recorder.h"
#include "recorder/input/window_tracker.h"
#include "recorder/media/camera_track.h"
#include "recorder/media/microphone_track.h"
#include "recorder/media/recording_timeline.h"
#include "recorder/media/screen_track.h"
#include "recorder/media/system_audio_track.h"

namespace kavlin {

// What the recorder needs from the process around it. The program wires the
// real clock, standard output and process exit; tests wire their own.
struct RecorderEnvironment {
    std::shared_ptr<Clock> clock;
    Emitter emit;
    // Both end the process in the program; they return only in tests.
    std::function<void(const std::string& message, RecorderExitCode code)> fail;
    std::function<void(RecorderExitCode code)> exit;
    std::shared_ptr<WindowServer> windowServer;
    // Makes the input recorder; it reaches the recorder only through the sink.
    std::function<std::shared_ptr<InputRecorder>(InputRecorderSink, const RecorderConfiguration&,
                                                 std::shared_ptr<WindowTracker>)>
        makeInputRecorder;
    // The cameras, and the writers of the files beside the screen movie.
    std::shared_ptr<CameraDevices> cameras;
    std::shared_ptr<MovieWriting> writing;
    std::shared_ptr<AudioCaptureDevices> microphones;
    // Says something on standard error and goes on; beside an event line, it
    // carries the same text.
    std::function<void(const std::string& message)> warn;
};

class Recorder final : public std::enable_shared_from_this<Recorder> {
public:
    static std::shared_ptr<Recorder> create(RecorderConfiguration configuration, std::shared_ptr<CaptureStream> stream,
                                            std::shared_ptr<SystemAudioStream> systemStream,
                                            std::shared_ptr<MovieWriter> writer,
                                            std::shared_ptr<WriterInput> videoInput,
                                            std::shared_ptr<WriterInput> audioInput,
                                            std::shared_ptr<WindowTracker> windowTracker,
                                            RecorderEnvironment environment);

    // Readies the tracks; an error here ends the process.
    std::optional<Error> prepare();
    // Starts the screen stream, then the computer's sound.
    void startCapture(CaptureCompletion completion);

    void pause();
    void resume();
    void finish(bool cancelled);

    std::optional<double> eventTimeMs() { return timeline_->eventTimeMs(); }
    void appendCursor(const CursorSample& sample);
    void appendEvent(const InputEvent& event);

    bool inputActive() const { return inputActive_; }

private:
    Recorder(RecorderConfiguration configuration, std::shared_ptr<CaptureStream> stream,
             std::shared_ptr<SystemAudioStream> systemStream, std::shared_ptr<MovieWriter> writer,
             std::shared_ptr<WriterInput> videoInput, std::shared_ptr<WriterInput> audioInput,
             std::shared_ptr<WindowTracker> windowTracker, RecorderEnvironment environment);

    struct FinishState;
    void stopTracks(const std::shared_ptr<FinishState>& state);
    void finishAfterStreamStopped(const FinishState& state);
    void reportOutcome();
    void failWithMovieError();

    InputRecorderSink inputSink();

    const RecorderConfiguration configuration_;
    const std::shared_ptr<WindowTracker> windowTracker_;
    const RecorderEnvironment environment_;
    const std::shared_ptr<RecordingTimeline> timeline_;

    // Made with the recorder; the optional ones only when asked for.
    const std::shared_ptr<ScreenTrack> screen_;
    const std::shared_ptr<SystemAudioTrack> systemAudio_;
    const std::shared_ptr<MicrophoneTrack> microphone_;
    const std::shared_ptr<CameraTrack> camera_;

    std::shared_ptr<InputRecorder> inputRecorder_;
    bool inputActive_ = false;

    std::mutex inputLock_;
    std::vector<CursorSample> cursor_;  // inputLock_
    std::vector<InputEvent> events_;    // inputLock_
};

}  // namespace kavlin
