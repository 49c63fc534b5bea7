// The screen track: the capture stream's pictures into the movie's video
// track. The movie itself (its writer and session) belongs to this track.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "contracts/media/movie_writer.h"
#include "contracts/media/screen_capture.h"
#include "recorder/media/recording_timeline.h"
#include "recorder/media/track.h"

namespace kavlin {

class ScreenTrack final : public Track, public StreamOutput, public std::enable_shared_from_this<ScreenTrack> {
public:
    ScreenTrack(std::shared_ptr<CaptureStream> stream, std::shared_ptr<MovieWriter> writer,
                std::shared_ptr<WriterInput> videoInput, std::string file,
                std::shared_ptr<RecordingTimeline> timeline);

    std::optional<Error> prepare() override;
    void start(CaptureCompletion completion);
    void append(const SampleBuffer& sample) override;
    // Waits for the stream to say it has stopped, however long: the X11
    // stream always answers, and a time limit would only trade a wait for a
    // movie cut short.
    void stop(std::function<void()> stopped) override;
    void finish(const MediaTime& endTime, const std::shared_ptr<dispatch::Group>& group) override;
    void cancel() override;

    // The movie's session starts at the first resume, and the picture on
    // screen is shown from that moment. This and the next run on the main
    // queue and wait for the track's: the resume is not told before the
    // movie has begun.
    void startSession();
    // The picture on screen is shown from the resume moment.
    void showPictureAtResume(const MediaTime& resumedAt);
    // Shows the last picture until `endTime`; false when no picture ever
    // reached the movie.
    bool showLastPictureUntil(const MediaTime& endTime);
    // Drops a movie that has no picture; the writer removes what it made.
    void discard();
    bool movieCompleted();
    std::optional<Error> movieError();
    // The queue the pictures arrive on.
    dispatch::SerialQueue& queue() { return *queue_; }

    void sampleCaptured(CaptureStream& stream, const SampleBuffer& sample) override;

private:
    void openWriterIfNeeded();
    void holdPicture(const SampleBuffer& sample);
    void showHeldPicture(const MediaTime& at);
    void appendToMovie(const SampleBuffer& frame);

    const std::shared_ptr<CaptureStream> stream_;
    const std::shared_ptr<MovieWriter> writer_;
    const std::shared_ptr<WriterInput> videoInput_;
    const std::string file_;
    const std::shared_ptr<RecordingTimeline> timeline_;
    const std::shared_ptr<dispatch::SerialQueue> queue_ = dispatch::SerialQueue::create("kavlin.recorder.media");

    // On queue_ only.
    bool firstFramePending_ = false;
    std::optional<SampleBuffer> lastPicture_;
    // The newest picture that arrived while not recording.
    std::optional<SampleBuffer> heldPicture_;
};

}  // namespace kavlin
