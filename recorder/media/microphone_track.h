// The microphone track: one microphone into the movie's audio track, on the
// recording's timeline.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "contracts/media/capture_device.h"
#include "contracts/media/movie_writer.h"
#include "recorder/media/recording_timeline.h"
#include "recorder/media/track.h"

namespace kavlin {

class MicrophoneTrack final : public Track,
                              public CaptureOutputDelegate,
                              public std::enable_shared_from_this<MicrophoneTrack> {
public:
    MicrophoneTrack(std::shared_ptr<AudioCaptureDevices> microphones, std::optional<std::string> deviceId,
                    std::shared_ptr<WriterInput> audioInput, std::shared_ptr<RecordingTimeline> timeline);

    // A microphone that cannot record is reported now: the recording never
    // starts without the microphone that was asked for.
    std::optional<Error> prepare() override;
    void append(const SampleBuffer& sample) override;
    void stop(std::function<void()> stopped) override;
    // The movie is written by the screen track; this ends its sound.
    void finish(const MediaTime& endTime, const std::shared_ptr<dispatch::Group>& group) override;
    // The sound is in the movie, which the screen track removes.
    void cancel() override {}

    void sampleCaptured(const SampleBuffer& sample) override { append(sample); }

private:
    const std::shared_ptr<AudioCaptureDevices> microphones_;
    const std::optional<std::string> deviceId_;
    const std::shared_ptr<WriterInput> audioInput_;
    const std::shared_ptr<RecordingTimeline> timeline_;
    const std::shared_ptr<dispatch::SerialQueue> queue_ = dispatch::SerialQueue::create("kavlin.recorder.microphone");
    // Set while preparing and only read afterwards.
    std::shared_ptr<CaptureSession> session_;
};

}  // namespace kavlin
