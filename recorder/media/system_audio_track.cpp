#include "recorder/media/system_audio_track.h"

#include <unistd.h>

#include <cmath>

#include "recorder/host_protocol.h"
#include "recorder/media/audio_peak.h"
#include "recorder/media/preparation_error.h"

namespace kavlin {

namespace {

// Whole decibels relative to full scale, halves away from zero; -120 when no
// sample was above zero.
EventFields peakDb(float peak) {
    if (!(peak > 0)) return -120;
    float db = 20.0f * std::log10(peak);
    return static_cast<double>(std::round(db));
}

}  // namespace

SystemAudioTrack::SystemAudioTrack(std::shared_ptr<SystemAudioStream> stream, std::shared_ptr<MovieWriting> writing,
                                   std::string file, Emitter emit, std::shared_ptr<RecordingTimeline> timeline)
    : stream_(std::move(stream)),
      writing_(std::move(writing)),
      file_(std::move(file)),
      emit_(std::move(emit)),
      timeline_(std::move(timeline)) {}

std::optional<Error> SystemAudioTrack::prepare() {
    // An old file must not pass for this recording's; unlink never removes a
    // folder, and a failure is of no consequence.
    ::unlink(file_.c_str());

    Error error;
    std::shared_ptr<MovieWriter> writer = writing_->createWriter(file_, FileType::AppleM4A, error);
    if (!writer) return error;
    AudioOutputSettings settings;
    settings.formatID = AudioOutputSettings::kFormatAAC;
    settings.sampleRate = 48000;
    settings.channelCount = 2;
    settings.encoderBitRate = 192000;
    std::shared_ptr<WriterInput> input = writer->createInput(MediaType::Audio, settings);
    input->setExpectsMediaDataInRealTime(true);
    if (!writer->canAddInput(*input)) return preparationError(PreparationErrorCode::CannotCreateSystemAudioTrack);
    writer->addInput(input);

    if (!stream_) return preparationError(PreparationErrorCode::NoSystemAudioStream);
    stream_->setReceiver(weak_from_this(), queue_);

    writer_ = std::move(writer);
    input_ = std::move(input);
    emit_(event::kSystemAudio, {{"file", file_}});
    return std::nullopt;
}

void SystemAudioTrack::start(CaptureCompletion completion) {
    auto self = shared_from_this();
    stream_->start([self, completion = std::move(completion)](std::optional<Error> error) {
        if (error) {
            self->queue_->sync([&self] { self->closed_ = true; });
            self->emit_(event::kSystemAudioFailed, {{"message", error->message}});
        }
        completion(std::nullopt);
    });
}

void SystemAudioTrack::sampleCaptured(const SampleBuffer& sample) {
    dispatch::assertOnQueue(*queue_, "SystemAudioTrack::sampleCaptured");
    if (sample.dataIsReady()) append(sample);
}

void SystemAudioTrack::append(const SampleBuffer& sample) {
    dispatch::assertOnQueue(*queue_, "SystemAudioTrack::append");
    if (closed_) return;
    // Every buffer of the open track is counted and measured, also those that
    // are not written (before the start, while paused).
    float peak = bufferPeak(sample);
    {
        std::lock_guard lock(lock_);
        ++buffers_;
        if (peak_ <= peak) peak_ = peak;
    }
    std::optional<MediaTime> sessionStart = timeline_->sessionStart();
    if (!sessionStart || !writer_ || !input_) return;
    std::optional<SampleBuffer> shifted = timeline_->shifted(sample);
    if (!shifted || shifted->presentationTime() < *sessionStart) return;

    bool first;
    {
        std::lock_guard lock(lock_);
        first = !started_;
        started_ = true;
    }
    if (first) {
        // Tried once: a writer that refuses is reported once, and the later
        // buffers go to the input, which refuses them too.
        if (!writer_->startWriting()) {
            std::optional<Error> error = writer_->error();
            emit_(event::kSystemAudioFailed, {{"message", error ? error->message : failure::kSystemAudioWriterFailed}});
            return;
        }
        // The file begins where the movie begins, not at this buffer.
        writer_->startSession(*sessionStart);
        emit_(event::kSystemAudioStarted, EventFields::object());
    }
    if (input_->isReadyForMoreMediaData()) input_->append(*shifted);
}

void SystemAudioTrack::stop(std::function<void()> stopped) {
    dispatch::assertOnQueue(dispatch::mainQueue(), "SystemAudioTrack::stop");
    int64_t buffers;
    bool started;
    float peak;
    {
        std::lock_guard lock(lock_);
        buffers = buffers_;
        started = started_;
        peak = peak_;
    }
    emit_(event::kSystemAudioStats, {{"buffers", buffers}, {"started", started}, {"peakDb", peakDb(peak)}});
    if (ready()) stream_->stop();
    stopped();
}

bool SystemAudioTrack::close() {
    bool open = false;
    queue_->sync([this, &open] {
        closed_ = true;
        std::lock_guard lock(lock_);
        open = started_;
    });
    return open;
}

void SystemAudioTrack::finish(const MediaTime& endTime, const std::shared_ptr<dispatch::Group>& group) {
    if (!close() || !writer_ || !input_) return;
    writer_->endSession(endTime);
    input_->markAsFinished();
    group->enter();
    writer_->finishWriting([group] { group->leave(); });
}

void SystemAudioTrack::cancel() {
    close();
    if (writer_) writer_->cancelWriting();
    ::unlink(file_.c_str());
}

}  // namespace kavlin
