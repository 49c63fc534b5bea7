// The microphone path: one microphone into the movie's audio track, on the
// recording's timeline.
#include "recorder/media/microphone_output.h"
#include "recorder/media/preparation_error.h"
#include "recorder/media/recorder.h"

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

void MicrophoneOutput::sampleCaptured(const SampleBuffer& sample) {
    if (auto recorder = recorder_.lock()) recorder->appendMicrophone(sample);
}

std::optional<Error> Recorder::prepareMicrophone() {
    AudioCaptureDevices& microphones = *environment_.microphones;
    std::optional<CaptureDevice> device = selectMicrophone(microphones, configuration_.microphoneDeviceId);
    if (!device) return preparationError(PreparationErrorCode::MicrophoneNotFound);

    std::shared_ptr<CaptureSession> session = microphones.createSession();
    Error inputError;
    std::shared_ptr<CaptureDeviceInput> input = microphones.createInput(*device, inputError);
    if (!input) return inputError;
    if (!session->canAddInput(*input)) return preparationError(PreparationErrorCode::CannotAttachMicrophone);
    session->addInput(input);

    auto output = std::make_shared<MicrophoneOutput>(weak_from_this());
    std::shared_ptr<AudioDataOutput> dataOutput = microphones.createAudioDataOutput();
    dataOutput->setSampleBufferDelegate(output, audioQueue_);
    if (!session->canAddOutput(*dataOutput)) return preparationError(PreparationErrorCode::CannotCaptureMicrophone);
    session->addOutput(dataOutput);

    microphoneOutput_ = output;
    captureSession_ = session;
    // A microphone that cannot record is reported now: the recording never
    // starts without the microphone that was asked for.
    return session->startRunning();
}

void Recorder::appendMicrophone(const SampleBuffer& sample) {
    bool writerStarted;
    {
        std::lock_guard lock(stateLock_);
        writerStarted = writerStarted_;
    }
    if (!writerStarted || !audioInput_) return;
    std::optional<SampleBuffer> shifted = shiftedBuffer(sample);
    if (!shifted) return;
    if (audioInput_->isReadyForMoreMediaData()) audioInput_->append(*shifted);
}

}  // namespace kavlin
