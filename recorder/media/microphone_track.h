// The microphone track: one microphone into the movie's audio track, on the
// recording's timeline.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "contracts/media/capture_device.h"
#include "contracts/media/host_clock.h"
#include "contracts/media/movie_writer.h"
#include "recorder/media/recording_timeline.h"
#include "recorder/media/track.h"

namespace kavlin {

class MicrophoneTrack final : public Track,
                              public SampleReceiver,
                              public std::enable_shared_from_this<MicrophoneTrack> {
public:
    MicrophoneTrack(std::shared_ptr<AudioCaptureDevices> microphones, std::optional<std::string> deviceId,
                    std::shared_ptr<WriterInput> audioInput, std::shared_ptr<RecordingTimeline> timeline,
                    std::shared_ptr<Clock> clock);

    // A microphone that cannot record is reported now: the recording never
    // starts without the microphone that was asked for.
    std::optional<Error> prepare() override;
    // Sound is kept by when it was captured, not by when it arrived.
    void append(const SampleBuffer& sample) override;
    // The microphone goes on: a source that delivers in bursts (a Bluetooth
    // headset, a network source) hands over the sound of the last moments
    // before the stop after it. `finish` waits for that sound.
    void stop(std::function<void()> stopped) override {
        dispatch::assertOnQueue(dispatch::mainQueue(), "MicrophoneTrack::stop");
        stopped();
    }
    // The movie is written by the screen track; this ends its sound once the
    // sound captured before the stop has come, or as long as this microphone
    // has ever taken to deliver, plus half a second, has passed.
    void finish(const MediaTime& endTime, const std::shared_ptr<dispatch::Group>& group) override;
    // The sound is in the movie, which the screen track removes.
    void cancel() override;

    void sampleCaptured(const SampleBuffer& sample) override { append(sample); }

private:
    void noteDelivery(const SampleBuffer& sample);

    const std::shared_ptr<AudioCaptureDevices> microphones_;
    const std::optional<std::string> deviceId_;
    const std::shared_ptr<WriterInput> audioInput_;
    const std::shared_ptr<RecordingTimeline> timeline_;
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<dispatch::SerialQueue> queue_ = dispatch::SerialQueue::create("kavlin.recorder.microphone");
    // Set while preparing and only read afterwards.
    std::shared_ptr<DeviceSession> session_;
    std::mutex deliveryLock_;
    std::condition_variable delivered_;
    // Where the delivered sound has reached on the host clock, and the
    // longest it has taken to arrive.
    std::optional<MediaTime> reached_;  // deliveryLock_
    double lagSeconds_ = 0;             // deliveryLock_
};

}  // namespace kavlin
