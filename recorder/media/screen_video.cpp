// Starting the capture and turning screen frames into the movie's video track.
#include "recorder/media/recorder.h"

namespace kavlin {

void Recorder::startCapture(CaptureCompletion completion) { stream_->startCapture(std::move(completion)); }

void Recorder::didOutputSampleBuffer(CaptureStream& stream, const SampleBuffer& sample, StreamOutputType type) {
    // Only the main stream's pictures belong in the movie.
    if (type != StreamOutputType::Screen || &stream != stream_.get() || !sample.dataIsReady()) return;
    if (!sample.imageBuffer()) return;
    appendScreenFrame(sample);
}

void Recorder::appendScreenFrame(const SampleBuffer& sample) {
    std::optional<SampleBuffer> shifted = shiftedBuffer(sample);
    if (!shifted) return;
    MediaTime pts = shifted->presentationTime();
    openWriterIfNeeded();

    std::optional<MediaTime> sessionStart;
    bool firstFramePending;
    {
        std::lock_guard lock(stateLock_);
        sessionStart = sessionStart_;
        firstFramePending = firstFramePending_;
    }
    if (!sessionStart) return;

    std::optional<SampleBuffer> remembered;
    if (firstFramePending) {
        // The track must begin exactly at the session start: the first frame
        // is pinned there and shown until its own time.
        bool later = pts > *sessionStart;
        std::optional<SampleBuffer> pinned =
            shifted->copyWithNewTiming({{MediaTime::invalid(), *sessionStart, MediaTime::invalid()}});
        if (!pinned) return;
        if (!videoInput_->isReadyForMoreMediaData()) return;
        videoInput_->append(*pinned);
        {
            std::lock_guard lock(stateLock_);
            firstFramePending_ = false;
        }
        if (later && videoInput_->isReadyForMoreMediaData()) {
            videoInput_->append(*shifted);
            remembered = shifted;
        } else {
            remembered = pinned;
        }
    } else {
        if (!(pts > *sessionStart)) return;
        if (!videoInput_->isReadyForMoreMediaData()) return;
        videoInput_->append(*shifted);
        remembered = shifted;
    }
    std::lock_guard lock(stateLock_);
    lastVideoBuffer_ = std::move(remembered);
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
    mediaQueue_->sync([this] { openWriterIfNeeded(); });
}

}  // namespace kavlin
