// Starting the capture and turning screen frames into the movie's video track.
#include "recorder/media/recorder.h"

namespace kavlin {

namespace {

// How far after the last picture a newer one that carries an earlier time is
// placed: well under a frame interval, well over the track's clock tick.
constexpr double kLatePictureStepSeconds = 0.001;

std::optional<SampleBuffer> retimed(const SampleBuffer& frame, const MediaTime& at) {
    return frame.copyWithNewTiming({{MediaTime::invalid(), at, MediaTime::invalid()}});
}

}  // namespace

void Recorder::startCapture(CaptureCompletion completion) {
    auto self = shared_from_this();
    stream_->startCapture([self, completion = std::move(completion)](std::optional<Error> error) {
        // A system stream whose writer was never made is not started.
        if (!error && self->systemStream_ && self->systemWriter_)
            self->startSystemAudio(completion);
        else
            completion(error);
    });
}

void Recorder::sampleCaptured(CaptureStream& stream, const SampleBuffer& sample, StreamOutputType type) {
    if (type == StreamOutputType::Audio) {
        if (sample.dataIsReady()) appendSystemAudio(sample);
        return;
    }
    // Only the main stream's pictures belong in the movie.
    if (type != StreamOutputType::Screen || &stream != stream_.get() || !sample.dataIsReady()) return;
    if (!sample.imageBuffer()) return;
    appendScreenFrame(sample);
}

void Recorder::appendScreenFrame(const SampleBuffer& sample) {
    std::optional<SampleBuffer> shifted = shiftedBuffer(sample);
    if (!shifted) {
        holdPicture(sample);
        return;
    }
    appendToMovie(*shifted);
}

// Capture sends a picture only when the screen changes. The newest one that
// arrives while not recording is what the screen shows at the next start or
// resume, even if it never changes again; holding it shares its pixels.
void Recorder::holdPicture(const SampleBuffer& sample) {
    std::lock_guard lock(stateLock_);
    if (!finishing_) heldPicture_ = sample;
}

void Recorder::showHeldPicture(const MediaTime& at) {
    std::optional<SampleBuffer> held;
    {
        std::lock_guard lock(stateLock_);
        held.swap(heldPicture_);
    }
    if (!held) return;
    if (std::optional<SampleBuffer> shown = retimed(*held, at)) appendToMovie(*shown);
}

void Recorder::appendToMovie(const SampleBuffer& frame) {
    MediaTime pts = frame.presentationTime();
    openWriterIfNeeded();

    std::optional<MediaTime> sessionStart;
    bool firstFramePending;
    std::optional<MediaTime> lastTime;
    {
        std::lock_guard lock(stateLock_);
        sessionStart = sessionStart_;
        firstFramePending = firstFramePending_;
        if (lastVideoBuffer_) lastTime = lastVideoBuffer_->presentationTime();
    }
    if (!sessionStart) return;

    std::optional<SampleBuffer> remembered;
    if (firstFramePending) {
        // The track must begin exactly at the session start: the first frame
        // is pinned there and shown until its own time.
        bool later = pts > *sessionStart;
        std::optional<SampleBuffer> pinned = retimed(frame, *sessionStart);
        if (!pinned) return;
        if (!videoInput_->isReadyForMoreMediaData()) return;
        videoInput_->append(*pinned);
        {
            std::lock_guard lock(stateLock_);
            firstFramePending_ = false;
        }
        if (later && videoInput_->isReadyForMoreMediaData()) {
            videoInput_->append(frame);
            remembered = frame;
        } else {
            remembered = pinned;
        }
    } else {
        // Frames arrive in the order they were grabbed, so this one is newer
        // than the last picture even when its time is not later: that happens
        // when it was grabbed just before a start or resume whose held picture
        // was placed at that moment. It follows at once instead of being lost.
        std::optional<SampleBuffer> next = frame;
        if (lastTime && !(pts > *lastTime))
            next = retimed(frame, *lastTime + MediaTime::fromSeconds(kLatePictureStepSeconds, 60000));
        if (!next) return;
        if (!videoInput_->isReadyForMoreMediaData()) return;
        videoInput_->append(*next);
        remembered = std::move(next);
    }
    std::lock_guard lock(stateLock_);
    lastVideoBuffer_ = std::move(remembered);
    // A newer picture made it into the movie: the held one is out of date.
    heldPicture_.reset();
}

void Recorder::openWriterIfNeeded() {
    std::optional<MediaTime> plannedStart;
    {
        std::lock_guard lock(stateLock_);
        if (writerStarted_ || !plannedStart_) return;
        plannedStart = plannedStart_;
    }
    // A refused start is tried again with the next frame.
    if (!writer_->startWriting()) return;
    writer_->startSession(*plannedStart);
    std::lock_guard lock(stateLock_);
    writerStarted_ = true;
    sessionStart_ = plannedStart;
    firstFramePending_ = true;
}

void Recorder::startWriterNow() {
    mediaQueue_->sync([this] {
        openWriterIfNeeded();
        std::optional<MediaTime> sessionStart;
        {
            std::lock_guard lock(stateLock_);
            sessionStart = sessionStart_;
        }
        if (sessionStart) showHeldPicture(*sessionStart);
    });
}

void Recorder::showHeldPictureAtResume(const MediaTime& resumedAt) {
    mediaQueue_->sync([this, resumedAt] { showHeldPicture(resumedAt); });
}

}  // namespace kavlin
