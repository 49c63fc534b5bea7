#include "recorder/media/microphone_track.h"

#include "recorder/media/preparation_error.h"

namespace kavlin {

namespace {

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

MicrophoneTrack::MicrophoneTrack(std::shared_ptr<AudioCaptureDevices> microphones,
                                 std::optional<std::string> deviceId, std::shared_ptr<WriterInput> audioInput,
                                 std::shared_ptr<RecordingTimeline> timeline)
    : microphones_(std::move(microphones)),
      deviceId_(std::move(deviceId)),
      audioInput_(std::move(audioInput)),
      timeline_(std::move(timeline)) {}

std::optional<Error> MicrophoneTrack::prepare() {
    std::optional<CaptureDevice> device = selectMicrophone(*microphones_, deviceId_);
    if (!device) return preparationError(PreparationErrorCode::MicrophoneNotFound);

    std::shared_ptr<CaptureSession> session = microphones_->createSession();
    Error inputError;
    std::shared_ptr<CaptureDeviceInput> input = microphones_->createInput(*device, inputError);
    if (!input) return inputError;
    if (!session->canAddInput(*input)) return preparationError(PreparationErrorCode::CannotAttachMicrophone);
    session->addInput(input);

    std::shared_ptr<AudioDataOutput> dataOutput = microphones_->createAudioDataOutput();
    dataOutput->setSampleBufferDelegate(weak_from_this(), queue_);
    if (!session->canAddOutput(*dataOutput)) return preparationError(PreparationErrorCode::CannotCaptureMicrophone);
    session->addOutput(dataOutput);

    session_ = session;
    return session->startRunning();
}

void MicrophoneTrack::append(const SampleBuffer& sample) {
    if (!timeline_->sessionStart()) return;
    std::optional<SampleBuffer> shifted = timeline_->shifted(sample);
    if (!shifted) return;
    if (audioInput_->isReadyForMoreMediaData()) audioInput_->append(*shifted);
}

void MicrophoneTrack::stop(std::function<void()> stopped) {
    if (session_) session_->stopRunning();
    stopped();
}

void MicrophoneTrack::finish(const MediaTime&, const std::shared_ptr<dispatch::Group>&) {
    audioInput_->markAsFinished();
}

}  // namespace kavlin
