#include "recorder/media/recorder.h"

namespace kavlin {

std::shared_ptr<Recorder> Recorder::create(RecorderConfiguration configuration, std::shared_ptr<CaptureStream> stream,
                                           std::shared_ptr<CaptureStream> systemStream,
                                           std::shared_ptr<MovieWriter> writer, std::shared_ptr<WriterInput> videoInput,
                                           std::shared_ptr<WriterInput> audioInput,
                                           std::shared_ptr<WindowTracker> windowTracker,
                                           RecorderEnvironment environment) {
    return std::shared_ptr<Recorder>(new Recorder(std::move(configuration), std::move(stream),
                                                  std::move(systemStream), std::move(writer),
                                                  std::move(videoInput), std::move(audioInput),
                                                  std::move(windowTracker), std::move(environment)));
}

Recorder::Recorder(RecorderConfiguration configuration, std::shared_ptr<CaptureStream> stream,
                   std::shared_ptr<CaptureStream> systemStream, std::shared_ptr<MovieWriter> writer, std::shared_ptr<WriterInput> videoInput,
                   std::shared_ptr<WriterInput> audioInput, std::shared_ptr<WindowTracker> windowTracker,
                   RecorderEnvironment environment)
    : configuration_(std::move(configuration)),
      stream_(std::move(stream)),
      writer_(std::move(writer)),
      videoInput_(std::move(videoInput)),
      audioInput_(std::move(audioInput)),
      windowTracker_(std::move(windowTracker)),
      environment_(std::move(environment)),
      mediaQueue_(dispatch::SerialQueue::create("kavlin.recorder.media")),
      systemStream_(std::move(systemStream)),
      cameraQueue_(dispatch::SerialQueue::create("kavlin.recorder.camera")) {}

void Recorder::appendCursor(const CursorSample& sample) {
    std::lock_guard lock(stateLock_);
    if (cursor_.size() < kMaxCursorSamples) cursor_.push_back(sample);
}

void Recorder::appendEvent(const InputEvent& event) {
    std::lock_guard lock(stateLock_);
    if (events_.size() < kMaxInputEvents) events_.push_back(event);
}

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
