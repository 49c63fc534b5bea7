// The system-audio path: the computer's own sound into a file of its own,
// on the movie's timeline, so the host can lay it under the movie as it is.
#include <unistd.h>

#include "recorder/media/audio_peak.h"
#include "recorder/media/preparation_error.h"
#include "recorder/media/recorder.h"

namespace kavlin {

namespace {

constexpr const char* kSystemWriterFailedMessage = "system audio writer failed";

}  // namespace

std::optional<Error> Recorder::prepareSystemAudio(const std::string& file) {
    // An old file must not pass for this recording's; unlink never removes a
    // folder, and a failure is of no consequence.
    ::unlink(file.c_str());

    Error error;
    std::shared_ptr<MovieWriter> writer = environment_.writing->createWriter(file, FileType::AppleM4A, error);
    if (!writer) return error;
    AudioOutputSettings settings;
    settings.formatID = AudioOutputSettings::kFormatAAC;
    settings.sampleRate = 48000;
    settings.channelCount = 2;
    settings.encoderBitRate = 192000;
    std::shared_ptr<WriterInput> input = environment_.writing->createInput(MediaType::Audio, settings);
    input->setExpectsMediaDataInRealTime(true);
    if (!writer->canAddInput(*input)) return preparationError(PreparationErrorCode::CannotCreateSystemAudioTrack);
    writer->addInput(input);

    if (!systemStream_) return preparationError(PreparationErrorCode::NoSystemAudioStream);
    if (auto refused = systemStream_->addStreamOutput(weak_from_this(), StreamOutputType::Audio, systemQueue_))
        return refused;
    // The stream's pictures are not wanted; the stream callback drops them.
    if (auto refused = systemStream_->addStreamOutput(weak_from_this(), StreamOutputType::Screen, systemQueue_))
        return refused;

    systemWriter_ = std::move(writer);
    systemInput_ = std::move(input);
    environment_.emit("systemAudio", {{"file", file}});
    return std::nullopt;
}

void Recorder::startSystemAudio(CaptureCompletion completion) {
    auto self = shared_from_this();
    systemStream_->startCapture([self, completion = std::move(completion)](std::optional<Error> error) {
        if (error) {
            self->systemQueue_->sync([&self] { self->systemClosed_ = true; });
            self->environment_.emit("systemAudioFailed", {{"message", error->message}});
        }
        completion(std::nullopt);
    });
}

void Recorder::appendSystemAudio(const SampleBuffer& sample) {
    if (systemClosed_) return;
    // Every buffer of the open path is counted and measured, also those that
    // are not written (before the start, while paused).
    float peak = bufferPeak(sample);
    bool writerStarted;
    std::optional<MediaTime> sessionStart;
    {
        std::lock_guard lock(stateLock_);
        ++systemBuffers_;
        if (systemPeak_ <= peak) systemPeak_ = peak;
        writerStarted = writerStarted_;
        sessionStart = sessionStart_;
    }
    if (!writerStarted || !sessionStart || !systemWriter_ || !systemInput_) return;
    std::optional<SampleBuffer> shifted = shiftedBuffer(sample);
    if (!shifted || shifted->presentationTime() < *sessionStart) return;

    bool first;
    {
        std::lock_guard lock(stateLock_);
        first = !systemStarted_;
        systemStarted_ = true;
    }
    if (first) {
        // Tried once: a writer that refuses is reported once, and the later
        // buffers go to the input, which refuses them too.
        if (!systemWriter_->startWriting()) {
            std::optional<Error> error = systemWriter_->error();
            environment_.emit("systemAudioFailed", {{"message", error ? error->message : kSystemWriterFailedMessage}});
            return;
        }
        // The file begins where the movie begins, not at this buffer.
        systemWriter_->startSession(*sessionStart);
        environment_.emit("systemAudioStarted", EventFields::object());
    }
    if (systemInput_->isReadyForMoreMediaData()) systemInput_->append(*shifted);
}

void Recorder::finishSystemAudio(const MediaTime& endTime, const std::shared_ptr<dispatch::Group>& group) {
    systemWriter_->endSession(endTime);
    systemInput_->markAsFinished();
    group->enter();
    systemWriter_->finishWriting([group] { group->leave(); });
}

}  // namespace kavlin
