// The receiver of camera pictures: hands each to its recorder, which it does
// not keep alive.
#pragma once

#include <memory>

#include "contracts/media/camera_capture.h"

namespace kavlin {

class Recorder;

class CameraOutput final : public VideoDataOutputDelegate {
public:
    explicit CameraOutput(std::weak_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    CameraOutput() = delete;

    void sampleCaptured(const SampleBuffer& sample) override;

private:
    std::weak_ptr<Recorder> recorder_;
};

}  // namespace kavlin
