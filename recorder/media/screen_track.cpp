#include "recorder/media/screen_track.h"

#include <unistd.h>

namespace kavlin {

namespace {

// How far after the last picture a newer one that carries an earlier time is
// placed: well under a frame interval, well over the track's clock tick.
constexpr double kLatePictureStepSeconds = 0.001;

std::optional<SampleBuffer> retimed(const SampleBuffer& frame, const MediaTime& at) {
    return frame.copyWithNewTiming({{MediaTime::invalid(), at, MediaTime::invalid()}});
}

}  // namespace

ScreenTrack::ScreenTrack(std::shared_ptr<CaptureStream> stream, std::shared_ptr<MovieWriter> writer,
                         std::shared_ptr<WriterInput> videoInput, std::string file,
                         std::shared_ptr<RecordingTimeline> timeline)
    : stream_(std::move(stream)),
      writer_(std::move(writer)),
      videoInput_(std::move(videoInput)),
      file_(std::move(file)),
      timeline_(std::move(timeline)) {}

std::optional<Error> ScreenTrack::prepare() {
    return stream_->addStreamOutput(weak_from_this(), queue_);
}

void ScreenTrack::start(CaptureCompletion completion) { stream_->startCapture(std::move(completion)); }

void ScreenTrack::stop(std::function<void()> stopped) {
    dispatch::assertOnQueue(dispatch::mainQueue(), "ScreenTrack::stop");
    stream_->stopCapture([stopped = std::move(stopped)](std::optional<Error>) { stopped(); });
}

void ScreenTrack::sampleCaptured(CaptureStream& stream, const SampleBuffer& sample) {
    dispatch::assertOnQueue(*queue_, "ScreenTrack::sampleCaptured");
    // Only the stream's pictures belong in the movie.
    if (&stream != stream_.get() || !sample.dataIsReady()) return;
    if (!sample.imageBuffer()) return;
    append(sample);
}

void ScreenTrack::append(const SampleBuffer& sample) {
    dispatch::assertOnQueue(*queue_, "ScreenTrack::append");
    std::optional<SampleBuffer> shifted = timeline_->shifted(sample);
    if (!shifted) {
        holdPicture(sample);
        return;
    }
    appendToMovie(*shifted);
}

// Capture sends a picture only when the screen changes. The newest one that
// arrives while not recording is what the screen shows at the next start or
// resume, even if it never changes again; holding it shares its pixels.
void ScreenTrack::holdPicture(const SampleBuffer& sample) {
    if (!timeline_->finishing()) heldPicture_ = sample;
}

void ScreenTrack::showHeldPicture(const MediaTime& at) {
    std::optional<SampleBuffer> held;
    held.swap(heldPicture_);
    if (!held) return;
    if (std::optional<SampleBuffer> shown = retimed(*held, at)) appendToMovie(*shown);
}

void ScreenTrack::appendToMovie(const SampleBuffer& frame) {
    MediaTime pts = frame.presentationTime();
    openWriterIfNeeded();
    std::optional<MediaTime> sessionStart = timeline_->sessionStart();
    if (!sessionStart) return;

    std::optional<SampleBuffer> remembered;
    if (firstFramePending_) {
        // The track must begin exactly at the session start: the first frame
        // is pinned there and shown until its own time.
        bool later = pts > *sessionStart;
        std::optional<SampleBuffer> pinned = retimed(frame, *sessionStart);
        if (!pinned) return;
        if (!videoInput_->isReadyForMoreMediaData()) return;
        videoInput_->append(*pinned);
        firstFramePending_ = false;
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
        if (lastPicture_ && !(pts > lastPicture_->presentationTime()))
            next = retimed(frame,
                           lastPicture_->presentationTime() + MediaTime::fromSeconds(kLatePictureStepSeconds, 60000));
        if (!next) return;
        if (!videoInput_->isReadyForMoreMediaData()) return;
        videoInput_->append(*next);
        remembered = std::move(next);
    }
    lastPicture_ = std::move(remembered);
    // A newer picture made it into the movie: the held one is out of date.
    heldPicture_.reset();
}

void ScreenTrack::openWriterIfNeeded() {
    std::optional<MediaTime> start = timeline_->sessionToStart();
    if (!start) return;
    // A refused start is tried again with the next frame.
    if (!writer_->startWriting()) return;
    writer_->startSession(*start);
    timeline_->sessionStarted(*start);
    firstFramePending_ = true;
}

void ScreenTrack::startSession() {
    dispatch::assertOnQueue(dispatch::mainQueue(), "ScreenTrack::startSession");
    queue_->sync([this] {
        openWriterIfNeeded();
        if (std::optional<MediaTime> sessionStart = timeline_->sessionStart()) showHeldPicture(*sessionStart);
    });
}

void ScreenTrack::showPictureAtResume(const MediaTime& resumedAt) {
    dispatch::assertOnQueue(dispatch::mainQueue(), "ScreenTrack::showPictureAtResume");
    queue_->sync([this, resumedAt] { showHeldPicture(resumedAt); });
}

bool ScreenTrack::showLastPictureUntil(const MediaTime& endTime) {
    bool hasPicture = false;
    queue_->sync([this, &endTime, &hasPicture] {
        if (!lastPicture_) return;
        hasPicture = true;
        if (!(endTime > lastPicture_->presentationTime())) return;
        std::optional<SampleBuffer> repeated = retimed(*lastPicture_, endTime);
        if (repeated && videoInput_->isReadyForMoreMediaData()) videoInput_->append(*repeated);
    });
    return hasPicture;
}

void ScreenTrack::finish(const MediaTime& endTime, const std::shared_ptr<dispatch::Group>& group) {
    writer_->endSession(endTime);
    videoInput_->markAsFinished();
    group->enter();
    writer_->finishWriting([group] { group->leave(); });
}

void ScreenTrack::discard() { writer_->cancelWriting(); }

// Files only: a directory at the movie's path is never removed.
void ScreenTrack::cancel() {
    writer_->cancelWriting();
    ::unlink(file_.c_str());
}

bool ScreenTrack::movieCompleted() { return writer_->status() == WriterStatus::Completed; }

std::optional<Error> ScreenTrack::movieError() { return writer_->error(); }

}  // namespace kavlin
