// The system-audio track: the computer's own sound into a file of its own, on
// the movie's timeline, so the host can lay it under the movie as it is. Its
// failures are reported as events; the recording goes on without it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "contracts/media/movie_writer.h"
#include "contracts/media/system_audio.h"
#include "recorder/event_channel.h"
#include "recorder/media/recording_timeline.h"
#include "recorder/media/track.h"

namespace kavlin {

class SystemAudioTrack final : public Track,
                               public SampleReceiver,
                               public std::enable_shared_from_this<SystemAudioTrack> {
public:
    SystemAudioTrack(std::shared_ptr<SystemAudioStream> stream, std::shared_ptr<MovieWriting> writing, std::string file,
                     Emitter emit, std::shared_ptr<RecordingTimeline> timeline);

    std::optional<Error> prepare() override;
    // Starts the stream once the screen's runs. Its failure is reported, and
    // `completion` always hears that the recording goes on.
    void start(CaptureCompletion completion);
    void append(const SampleBuffer& sample) override;
    // Reports what the stream delivered and stops it; the track takes no
    // buffer once it finishes.
    void stop(std::function<void()> stopped) override;
    void finish(const MediaTime& endTime, const std::shared_ptr<dispatch::Group>& group) override;
    void cancel() override;
    // A stream whose writer was never made is not started.
    bool ready() const { return stream_ && writer_; }

    void sampleCaptured(const SampleBuffer& sample) override;

private:
    // No buffer is taken afterwards; true when the file had begun.
    bool close();

    const std::shared_ptr<SystemAudioStream> stream_;
    const std::shared_ptr<MovieWriting> writing_;
    const std::string file_;
    const Emitter emit_;
    const std::shared_ptr<RecordingTimeline> timeline_;
    const std::shared_ptr<dispatch::SerialQueue> queue_ = dispatch::SerialQueue::create("kavlin.recorder.system");

    // Set while preparing and only read afterwards.
    std::shared_ptr<MovieWriter> writer_;
    std::shared_ptr<WriterInput> input_;

    std::mutex lock_;
    bool started_ = false;  // lock_
    int64_t buffers_ = 0;   // lock_
    float peak_ = 0;        // lock_

    bool closed_ = false;  // on queue_ only
};

}  // namespace kavlin
