/*
 * Builds a recorder whose tracks all share one timeline, then drives capture, pause and resume
 * through them. The timeline decides first whether a pause or resume changes anything; only then
 * are the screen track, the input recorder and the event channel told. Input comes back through a
 * sink of callbacks, which read the time from the same timeline and store samples under a lock of
 * their own. The recorder has to be owned by a shared_ptr, since both the capture callback and the
 * sink derive their pointers from it.
 */
#include "recorder/media/recorder.h"

namespace kavlin {

namespace {

// The file setting is what switches this track on. A null result means the sound was not asked
// for, and prepare() and startCapture() test the pointer before using it.
std::shared_ptr<SystemAudioTrack> systemAudioTrack(const RecorderConfiguration& configuration,
                                                   std::shared_ptr<SystemAudioStream> stream,
                                                   const RecorderEnvironment& environment,
                                                   std::shared_ptr<RecordingTimeline> timeline) {
    if (!configuration.systemAudioFile) return nullptr;
    return std::make_shared<SystemAudioTrack>(std::move(stream), environment.writing, *configuration.systemAudioFile,
                                              environment.emit, std::move(timeline));
}

// Needs both the setting and a writer input: without the input there is no track even when the
// microphone was asked for, and prepare() then passes over it without an error. Unlike the
// computer's sound and the camera, it is given no file of its own, only the input handed in.
std::shared_ptr<MicrophoneTrack> microphoneTrack(const RecorderConfiguration& configuration,
                                                 std::shared_ptr<WriterInput> audioInput,
                                                 const RecorderEnvironment& environment,
                                                 std::shared_ptr<RecordingTimeline> timeline) {
    if (!configuration.microphone || !audioInput) return nullptr;
    return std::make_shared<MicrophoneTrack>(environment.microphones, configuration.microphoneDeviceId,
                                             std::move(audioInput), std::move(timeline), environment.clock);
}

std::shared_ptr<CameraTrack> cameraTrack(const RecorderConfiguration& configuration,
                                         const RecorderEnvironment& environment,
                                         std::shared_ptr<RecordingTimeline> timeline) {
    if (!configuration.cameraFile) return nullptr;
    return std::make_shared<CameraTrack>(
        CameraTrack::Sources{environment.cameras, environment.writing, environment.clock, environment.emit},
        configuration.cameraDeviceId, *configuration.cameraFile, std::move(timeline));
}

}  // namespace

// The constructor is private, so std::make_shared can't reach it and the pointer is built from
// new. Without a shared owner, shared_from_this() in startCapture() would throw and the sink's
// weak pointer would be empty, dropping all input.
std::shared_ptr<Recorder> Recorder::create(RecorderConfiguration configuration, std::shared_ptr<CaptureStream> stream,
                                           std::shared_ptr<SystemAudioStream> systemStream,
                                           std::shared_ptr<MovieWriter> writer, std::shared_ptr<WriterInput> videoInput,
                                           std::shared_ptr<WriterInput> audioInput,
                                           std::shared_ptr<WindowTracker> windowTracker,
                                           RecorderEnvironment environment) {
    return std::shared_ptr<Recorder>(new Recorder(std::move(configuration), std::move(stream),
                                                  std::move(systemStream), std::move(writer),
                                                  std::move(videoInput), std::move(audioInput),
                                                  std::move(windowTracker), std::move(environment)));
}

// Members are initialised in the order the class declares them, whatever the order of this list.
// The configuration, environment and timeline must stay declared ahead of the tracks, which are
// built from them; the parameters they came from have already been moved out, so the members are
// read instead.
Recorder::Recorder(RecorderConfiguration configuration, std::shared_ptr<CaptureStream> stream,
                   std::shared_ptr<SystemAudioStream> systemStream, std::shared_ptr<MovieWriter> writer,
                   std::shared_ptr<WriterInput> videoInput, std::shared_ptr<WriterInput> audioInput,
                   std::shared_ptr<WindowTracker> windowTracker, RecorderEnvironment environment)
    : configuration_(std::move(configuration)),
      windowTracker_(std::move(windowTracker)),
      environment_(std::move(environment)),
      timeline_(std::make_shared<RecordingTimeline>(environment_.clock)),
      screen_(std::make_shared<ScreenTrack>(std::move(stream), std::move(writer), std::move(videoInput),
                                            configuration_.outputFile, timeline_)),
      systemAudio_(systemAudioTrack(configuration_, std::move(systemStream), environment_, timeline_)),
      microphone_(microphoneTrack(configuration_, std::move(audioInput), environment_, timeline_)),
      camera_(cameraTrack(configuration_, environment_, timeline_)) {}

// The captured self keeps the recorder alive until the screen stream has answered.
void Recorder::startCapture(CaptureCompletion completion) {
    auto self = shared_from_this();
    screen_->start([self, completion = std::move(completion)](std::optional<Error> error) {
        // The sound starts only after the screen has started without error, and then its track
        // takes over the completion. Otherwise the completion runs here: with the screen's error,
        // or with none when there is no sound track or it isn't ready, so missing sound doesn't
        // fail the capture.
        if (!error && self->systemAudio_ && self->systemAudio_->ready())
            self->systemAudio_->start(completion);
        else
            completion(error);
    });
}

void Recorder::pause() {
    // A pause while already paused, before the first resume or after finishing has begun changes
    // nothing and emits no event.
    if (timeline_->pause()) environment_.emit(event::kRecordingPaused, EventFields::object());
}

void Recorder::resume() {
    // Has to come before the screen calls below: it sets the planned start that startSession()
    // opens the movie with, and makes the timeline active again.
    std::optional<RecordingTimeline::Resumption> resumption = timeline_->resume();
    if (!resumption) return;
    // The writer's session starts at the resume moment before the next frame
    // is looked at; the picture on screen is shown from that moment.
    if (resumption->first)
        screen_->startSession();
    else
        screen_->showPictureAtResume(resumption->at);
    // Placed after the timeline's resume because the sink gives no event time while paused. The
    // pointer is null when no input recorder was started in prepare().
    if (inputRecorder_) inputRecorder_->captureCurrent();
    // The field is false for the first start and true for a resume after a pause.
    environment_.emit(event::kRecordingResumed, {{"resumed", !resumption->first}});
}

void Recorder::appendCursor(const CursorSample& sample) {
    std::lock_guard lock(inputLock_);
    // Once the limit is reached new samples are dropped and the earliest ones stay, which bounds
    // memory in a long recording.
    if (cursor_.size() < kMaxCursorSamples) cursor_.push_back(sample);
}

// Has a limit separate from the cursor's, so a full cursor list doesn't stop events from being
// stored.
void Recorder::appendEvent(const InputEvent& event) {
    std::lock_guard lock(inputLock_);
    if (events_.size() < kMaxInputEvents) events_.push_back(event);
}

// The callbacks hold the recorder weakly because it owns the input recorder that is given them; a
// strong pointer there could keep both alive for good. Each call locks the pointer for its own
// length, and once the recorder is gone the time is empty and samples are ignored.
InputRecorderSink Recorder::inputSink() {
    std::weak_ptr<Recorder> weak = weak_from_this();
    return InputRecorderSink{
        [weak]() -> std::optional<double> {
            auto self = weak.lock();
            return self ? self->eventTimeMs() : std::nullopt;
        },
        [weak](const CursorSample& sample) {
            if (auto self = weak.lock()) self->appendCursor(sample);
        },
        [weak](const InputEvent& event) {
            if (auto self = weak.lock()) self->appendEvent(event);
        },
    };
}

}  // namespace kavlin
