#include "screenrec/screen_recorder.h"

namespace kavlin::screenrec {

namespace {

bool sameFormat(const AudioFormat& a, const AudioFormat& b) {
    return a.sampleRate == b.sampleRate && a.channelCount == b.channelCount && a.formatFlags == b.formatFlags &&
           a.bitsPerChannel == b.bitsPerChannel;
}

bool describesPcm(const AudioFormat& format) {
    return format.sampleRate >= 1 && format.channelCount > 0 && format.bitsPerChannel > 0;
}

}  // namespace

ScreenRecorder::ScreenRecorder(std::shared_ptr<CaptureStream> stream, std::shared_ptr<MovieWriter> writer,
                               std::shared_ptr<WriterInput> videoInput, std::shared_ptr<WriterInput> audioInput,
                               std::shared_ptr<Clock> clock, ProcessActions process)
    : stream_(std::move(stream)),
      writer_(std::move(writer)),
      videoInput_(std::move(videoInput)),
      audioInput_(std::move(audioInput)),
      queue_(dispatch::SerialQueue::create("kavlin.screenrec")),
      clock_(std::move(clock)),
      process_(std::move(process)) {}

std::optional<Error> ScreenRecorder::attach() {
    return stream_->addStreamOutput(weak_from_this(), queue_);
}

// Host ticks are CLOCK_MONOTONIC nanoseconds here.
void ScreenRecorder::initTimebase() { timebase_ = Timebase{1, 1}; }

void ScreenRecorder::startMic(std::shared_ptr<AudioCaptureDevices> microphones) {
    initTimebase();
    if (!audioInput_) return;
    microphone_ = std::make_shared<MicrophoneTap>(std::move(microphones));
    microphone_->installTap([weak = weak_from_this()](const PcmBuffer& buffer, const AudioTimeStamp& time) {
        if (auto self = weak.lock()) self->tapped(buffer, time);
    });
    if (std::optional<Error> error = microphone_->start())
        process_.printError(failure::kMicrophoneErrorPrefix + error->message);
}

void ScreenRecorder::tapped(const PcmBuffer& buffer, const AudioTimeStamp& time) {
    if (writer_->status() != WriterStatus::Writing || !started_ || !audioInput_) return;
    std::optional<SampleBuffer> sample = pcmSampleBuffer(buffer, time);
    if (sample && audioInput_->isReadyForMoreMediaData()) audioInput_->append(*sample);
}

std::optional<SampleBuffer> ScreenRecorder::pcmSampleBuffer(const PcmBuffer& buffer, const AudioTimeStamp& time) {
    if (!audioFormatDesc_ && describesPcm(buffer.format)) audioFormatDesc_ = buffer.format;
    if (!audioFormatDesc_ || !buffer.data || buffer.frameLength <= 0) return std::nullopt;
    // The track is described once; samples of another layout would be
    // stored under the wrong description and play as noise.
    if (!sameFormat(buffer.format, *audioFormatDesc_)) return std::nullopt;

    // The tap's host time is the moment of the buffer's first frame; its
    // sample position counts from the microphone's start and is no offset to it.
    double seconds = static_cast<double>(time.hostTime);
    seconds = seconds * timebase_.numer / timebase_.denom / 1000000000.0;
    const auto rate = static_cast<int32_t>(buffer.format.sampleRate);
    SampleTiming timing{MediaTime::make(buffer.frameLength, rate), MediaTime::fromSeconds(seconds, 48000),
                        MediaTime::invalid()};
    return SampleBuffer::audio(*audioFormatDesc_, buffer.data, timing);
}

void ScreenRecorder::start(CaptureCompletion completion) { stream_->startCapture(std::move(completion)); }

void ScreenRecorder::sampleCaptured(CaptureStream&, const SampleBuffer& sample) {
    if (!sample.dataIsReady() || !sample.imageBuffer()) return;
    if (!started_) {
        const MediaTime time = sample.presentationTime();
        // "READY" promises a movie: a writer that cannot start is an error.
        if (!writer_->startWriting()) {
            std::optional<Error> error = writer_->error();
            process_.printError(failure::kErrorPrefix + (error ? error->message : failure::kMovieCannotBeWritten));
            process_.exit(ExitCode::SetupFailed);
            return;
        }
        writer_->startSession(time);
        sessionStart_ = time;
        started_ = true;
        process_.printLine(kReadyLine);
    }
    if (videoInput_->isReadyForMoreMediaData()) videoInput_->append(sample);
}

void ScreenRecorder::finish() {
    if (finishing_.exchange(true)) return;
    // The movie lasts until the stop, also when the screen stood still and
    // the last frame came long before.
    const MediaTime end = clock_->hostTime();
    stream_->stopCapture([self = shared_from_this(), end](std::optional<Error>) {
        // On the frame queue, behind any frame still being handled, so that
        // the writer's state read below is final.
        self->queue_->async([self, end] { self->finishMovie(end); });
    });
}

void ScreenRecorder::finishMovie(MediaTime end) {
    // The sound captured up to the stop still goes into the movie.
    if (microphone_) {
        microphone_->stop();
        microphone_->removeTap();
    }
    if (writer_->status() != WriterStatus::Writing) {
        sayIfTheMovieFailed();
        process_.exit(ExitCode::Stopped);
        return;
    }
    videoInput_->markAsFinished();
    if (audioInput_) audioInput_->markAsFinished();
    // A first frame that came after the stop signal makes a one-frame movie.
    if (end > sessionStart_) writer_->endSession(end);
    writer_->finishWriting([self = shared_from_this()] {
        self->sayIfTheMovieFailed();
        if (self->onFinish) self->onFinish();
    });
}

// The exit code after a stop stays 0, as hosts expect; a movie that failed
// on the way (a full disk) or at its end says so, since what it kept is only
// its completed fragments, or nothing.
void ScreenRecorder::sayIfTheMovieFailed() {
    if (writer_->status() != WriterStatus::Failed) return;
    std::optional<Error> error = writer_->error();
    process_.printError(failure::kErrorPrefix + (error ? error->message : failure::kMovieCouldNotBeWritten));
}

}  // namespace kavlin::screenrec
