// The camera track: one camera, in its best format up to 1080 lines, written
// to its own movie on the screen movie's timeline. Its failures are reported
// as events; the recording goes on without it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "contracts/media/camera_capture.h"
#include "contracts/media/host_clock.h"
#include "contracts/media/movie_writer.h"
#include "recorder/event_channel.h"
#include "recorder/media/recording_timeline.h"
#include "recorder/media/track.h"

namespace kavlin {

class CameraTrack final : public Track,
                          public SampleReceiver,
                          public std::enable_shared_from_this<CameraTrack> {
public:
    struct Sources {
        std::shared_ptr<CameraDevices> cameras;
        std::shared_ptr<MovieWriting> writing;
        std::shared_ptr<Clock> clock;
        Emitter emit;
    };

    CameraTrack(Sources sources, std::optional<std::string> deviceId, std::string file,
                std::shared_ptr<RecordingTimeline> timeline);

    // A camera that cannot deliver (gone, busy, format refused) is reported
    // now, not discovered as a missing movie at the end.
    std::optional<Error> prepare() override;
    void append(const SampleBuffer& sample) override;
    void stop(std::function<void()> stopped) override;
    // Ends the camera movie with the screen movie, once it has begun.
    void finish(const MediaTime& endTime, const std::shared_ptr<dispatch::Group>& group) override;
    void cancel() override;
    // Once finished: a camera movie that could not be written is reported;
    // the recording's own outcome does not depend on it.
    void reportOutcome();

    void sampleCaptured(const SampleBuffer& sample) override { append(sample); }

private:
    void warmUpExposure(CameraDevice& device);
    bool started();

    const Sources sources_;
    const std::optional<std::string> deviceId_;
    const std::string file_;
    const std::shared_ptr<RecordingTimeline> timeline_;
    const std::shared_ptr<dispatch::SerialQueue> queue_ = dispatch::SerialQueue::create("kavlin.recorder.camera");

    // Set while preparing and only read afterwards.
    std::shared_ptr<DeviceSession> session_;
    std::shared_ptr<CameraDevice> device_;
    std::shared_ptr<MovieWriter> writer_;
    std::shared_ptr<WriterInput> input_;

    std::mutex lock_;
    bool started_ = false;  // lock_

    bool pictureWritten_ = false;  // on queue_ only
};

}  // namespace kavlin
