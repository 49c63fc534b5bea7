// The receiver of microphone buffers: hands each to its recorder, which it
// does not keep alive.
#pragma once

#include <memory>

#include "contracts/media/capture_device.h"

namespace kavlin {

class Recorder;

class MicrophoneOutput final : public CaptureOutputDelegate {
public:
    explicit MicrophoneOutput(std::weak_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    MicrophoneOutput() = delete;

    void sampleCaptured(const SampleBuffer& sample) override;

private:
    std::weak_ptr<Recorder> recorder_;
};

}  // namespace kavlin
