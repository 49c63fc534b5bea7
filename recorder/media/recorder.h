// The one recording of the process: its timeline, its writers and the way it
// is paused, resumed and finished.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contracts/desktop/window_server.h"
#include "platform/dispatch/dispatch.h"
#include "recorder/configuration.h"
#include "recorder/event_channel.h"
#include "recorder/input/events_document.h"
#include "recorder/input/input_recorder.h"
#include "recorder/input/window_tracker.h"
#include "contracts/media/camera_capture.h"
#include "contracts/media/capture_device.h"
#include "contracts/media/error.h"
#include "contracts/media/host_clock.h"
#include "contracts/media/movie_writer.h"
#include "contracts/media/screen_capture.h"

namespace kavlin {

// What the recorder needs from the process around it. The program wires the
// real clock, standard output and process exit; tests wire their own.
struct RecorderEnvironment {
    std::shared_ptr<Clock> clock;
    Emitter emit;
    // Both end the process in the program; they return only in tests.
    std::function<void(const std::string& message, int code)> fail;
    std::function<void(int code)> exit;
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

class Recorder final : public StreamOutput, public std::enable_shared_from_this<Recorder> {
public:
    static std::shared_ptr<Recorder> create(RecorderConfiguration configuration, std::shared_ptr<CaptureStream> stream,
                                            std::shared_ptr<CaptureStream> systemStream,
                                            std::shared_ptr<MovieWriter> writer,
                                            std::shared_ptr<WriterInput> videoInput,
                                            std::shared_ptr<WriterInput> audioInput,
                                            std::shared_ptr<WindowTracker> windowTracker,
                                            RecorderEnvironment environment);

    // Readies the optional paths; an error here ends the process.
    std::optional<Error> prepare();
    void startCapture(CaptureCompletion completion);

    void pause();
    void resume();
    void finish(bool cancelled);

    std::optional<double> eventTimeMs();
    void appendCursor(const CursorSample& sample);
    void appendEvent(const InputEvent& event);

    bool inputActive() const { return inputActive_; }

    // One camera picture, on cameraQueue_.
    void appendCamera(const SampleBuffer& sample);
    // One microphone buffer, on audioQueue_.
    void appendMicrophone(const SampleBuffer& sample);
    // One buffer of the computer's sound, on systemQueue_.
    void appendSystemAudio(const SampleBuffer& sample);

    void sampleCaptured(CaptureStream& stream, const SampleBuffer& sample, StreamOutputType type) override;

private:
    Recorder(RecorderConfiguration configuration, std::shared_ptr<CaptureStream> stream,
             std::shared_ptr<CaptureStream> systemStream, std::shared_ptr<MovieWriter> writer, std::shared_ptr<WriterInput> videoInput,
             std::shared_ptr<WriterInput> audioInput, std::shared_ptr<WindowTracker> windowTracker,
             RecorderEnvironment environment);

    std::optional<SampleBuffer> shiftedBuffer(const SampleBuffer& sample);
    std::optional<Error> prepareCamera(const std::string& file);
    std::optional<Error> prepareMicrophone();
    std::optional<Error> prepareSystemAudio(const std::string& file);
    // Starts the system stream after the screen stream; its failure is
    // reported and the recording goes on without it.
    void startSystemAudio(CaptureCompletion completion);
    // Ends the system-audio file with the movie, inside the finish group.
    void finishSystemAudio(const MediaTime& endTime, const std::shared_ptr<dispatch::Group>& group);
    void warmUpExposure(CameraDevice& device);
    // Ends the camera movie with the screen movie, inside the finish group.
    void finishCamera(const MediaTime& endTime, const std::shared_ptr<dispatch::Group>& group);
    void reportCameraOutcome();
    void openWriterIfNeeded();
    void startWriterNow();
    void appendScreenFrame(const SampleBuffer& sample);
    void holdPicture(const SampleBuffer& sample);
    void showHeldPicture(const MediaTime& at);
    void showHeldPictureAtResume(const MediaTime& resumedAt);
    void appendToMovie(const SampleBuffer& frame);

    struct FinishState;
    void finishAfterStreamStopped(const FinishState& state);
    // False when no picture ever reached the movie.
    bool repeatLastFrame(const MediaTime& endTime);
    void reportOutcome();
    void failWithWriterError();
    double currentPause(double now) const;

    InputRecorderSink inputSink();

    const RecorderConfiguration configuration_;
    const std::shared_ptr<CaptureStream> stream_;
    const std::shared_ptr<MovieWriter> writer_;
    const std::shared_ptr<WriterInput> videoInput_;
    const std::shared_ptr<WriterInput> audioInput_;
    const std::shared_ptr<WindowTracker> windowTracker_;
    const RecorderEnvironment environment_;
    const std::shared_ptr<dispatch::SerialQueue> mediaQueue_;
    mutable std::mutex stateLock_;

    // The system-audio path: the writer and input are set while preparing
    // and only read afterwards.
    const std::shared_ptr<CaptureStream> systemStream_;
    const std::shared_ptr<dispatch::SerialQueue> systemQueue_ =
        dispatch::SerialQueue::create("kavlin.recorder.system");
    std::shared_ptr<MovieWriter> systemWriter_;
    std::shared_ptr<WriterInput> systemInput_;
    bool systemStarted_ = false;  // lock
    int64_t systemBuffers_ = 0;   // lock
    float systemPeak_ = 0;        // lock
    bool systemClosed_ = false;   // on systemQueue_ only

    std::shared_ptr<InputRecorder> inputRecorder_;
    bool inputActive_ = false;

    // The camera path, set while preparing and only read afterwards.
    const std::shared_ptr<dispatch::SerialQueue> cameraQueue_;
    std::shared_ptr<CameraSession> cameraSession_;
    std::shared_ptr<VideoDataOutputDelegate> cameraOutput_;
    std::shared_ptr<CameraDevice> cameraDevice_;
    std::shared_ptr<MovieWriter> cameraWriter_;
    std::shared_ptr<WriterInput> cameraInput_;
    bool cameraPictureWritten_ = false;  // on cameraQueue_ only

    // The microphone path, set while preparing and only read afterwards.
    const std::shared_ptr<dispatch::SerialQueue> audioQueue_ =
        dispatch::SerialQueue::create("kavlin.recorder.microphone");
    std::shared_ptr<CaptureSession> captureSession_;
    std::shared_ptr<CaptureOutputDelegate> microphoneOutput_;

    // Guarded by stateLock_.
    bool active_ = false;
    bool writerStarted_ = false;
    bool finishing_ = false;
    bool cameraStarted_ = false;
    std::optional<MediaTime> sessionStart_;
    std::optional<SampleBuffer> lastVideoBuffer_;
    // The newest picture that arrived while not recording.
    std::optional<SampleBuffer> heldPicture_;
    bool firstFramePending_ = false;
    std::optional<double> startedUptime_;
    std::optional<MediaTime> plannedStart_;
    std::optional<double> pausedAtUptime_;
    double pausedTotal_ = 0;
    std::vector<CursorSample> cursor_;
    std::vector<InputEvent> events_;
};

}  // namespace kavlin
