#include "recorder/media/microphone_track.h"

#include <algorithm>
#include <chrono>

#include "recorder/media/preparation_error.h"

namespace kavlin {

namespace {

// No real source holds its sound longer before handing it over; a stamp
// further off is a fault of the source, not a reason to wait.
constexpr double kLongestLagSeconds = 5;

// The configured microphone, else the system's default; never merely the
// first one found, which could be any input of the machine.
std::optional<CaptureDevice> selectMicrophone(AudioCaptureDevices& microphones,
                                              const std::optional<std::string>& configuredID) {
    if (configuredID) {
        for (const CaptureDevice& device : microphones.devices())
            if (device.deviceId == *configuredID) return device;
    }
    return microphones.defaultDevice();
}

}  // namespace

MicrophoneTrack::MicrophoneTrack(std::shared_ptr<AudioCaptureDevices> microphones, std::optional<std::string> deviceId,
                                 std::shared_ptr<WriterInput> audioInput, std::shared_ptr<RecordingTimeline> timeline,
                                 std::shared_ptr<Clock> clock)
    : microphones_(std::move(microphones)),
      deviceId_(std::move(deviceId)),
      audioInput_(std::move(audioInput)),
      timeline_(std::move(timeline)),
      clock_(std::move(clock)) {}

std::optional<Error> MicrophoneTrack::prepare() {
    std::optional<CaptureDevice> device = selectMicrophone(*microphones_, deviceId_);
    if (!device) return preparationError(PreparationErrorCode::MicrophoneNotFound);

    Error openError;
    std::shared_ptr<DeviceSession> session = microphones_->openSession(*device, openError);
    if (!session) return openError;
    session->setReceiver(weak_from_this(), queue_);
    session_ = session;
    return session->start();
}

void MicrophoneTrack::append(const SampleBuffer& sample) {
    dispatch::assertOnQueue(*queue_, "MicrophoneTrack::append");
    noteDelivery(sample);
    if (!timeline_->sessionStart()) return;
    for (const SampleBuffer& piece : timeline_->keptSound(sample))
        if (audioInput_->isReadyForMoreMediaData()) audioInput_->append(piece);
}

void MicrophoneTrack::noteDelivery(const SampleBuffer& sample) {
    const std::vector<SampleTiming>& timing = sample.timingTable();
    if (timing.empty() || !timing.front().presentationTimeStamp.isValid() || !timing.front().duration.isValid()) return;
    MediaTime reached = timing.front().presentationTimeStamp + timing.front().duration;
    double lag = (clock_->hostTime() - reached).seconds();
    {
        std::lock_guard lock(deliveryLock_);
        if (!reached_ || *reached_ < reached) reached_ = reached;
        if (lag > lagSeconds_) lagSeconds_ = lag;
    }
    delivered_.notify_all();
}

void MicrophoneTrack::finish(const MediaTime&, const std::shared_ptr<dispatch::Group>&) {
    std::optional<MediaTime> stoppedAt = timeline_->stoppedAt();
    if (session_ && stoppedAt) {
        // Half a second more than it ever took covers a source's jitter, and
        // a source that went away costs no more than that.
        std::unique_lock lock(deliveryLock_);
        auto patience = std::chrono::duration<double>(std::min(lagSeconds_, kLongestLagSeconds) + 0.5);
        delivered_.wait_for(lock, patience, [&] { return reached_ && !(*reached_ < *stoppedAt); });
    }
    if (session_) session_->stop();
    // What was queued before the stop still reaches the track.
    queue_->sync([] {});
    audioInput_->markAsFinished();
}

void MicrophoneTrack::cancel() {
    if (session_) session_->stop();
}

}  // namespace kavlin
