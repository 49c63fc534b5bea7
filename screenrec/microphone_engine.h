// The minimal recorder's audio engine on the capture-device contract: the
// system's default microphone in a capture session of its own, whose buffers
// go to the tap on the queue "kavlin.screenrec.microphone".
#pragma once

#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "contracts/media/capture_device.h"
#include "contracts/media/audio_engine.h"

namespace kavlin::screenrec {

class MicrophoneEngine final : public AudioEngine,
                               public SampleReceiver,
                               public std::enable_shared_from_this<MicrophoneEngine> {
public:
    explicit MicrophoneEngine(std::shared_ptr<AudioCaptureDevices> devices);

    void installTap(TapBlock block) override;
    void removeTap() override;
    std::optional<Error> start() override;
    void stop() override;

    void sampleCaptured(const SampleBuffer& sample) override;

private:
    const std::shared_ptr<AudioCaptureDevices> devices_;
    const std::shared_ptr<dispatch::SerialQueue> queue_;
    std::shared_ptr<DeviceSession> session_;
    std::mutex mutex_;
    TapBlock tap_;
};

}  // namespace kavlin::screenrec
