// The microphone as the minimal recorder takes it: the system's default
// microphone in a device session of its own, whose buffers go to the tap as
// PCM buffers, each with the host time of its first frame, on the queue
// "kavlin.screenrec.microphone".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "contracts/media/capture_device.h"
#include "contracts/media/sample_buffer.h"
#include "dispatch/dispatch.h"

namespace kavlin::screenrec {

struct PcmBuffer {
    AudioFormat format;
    int64_t frameLength = 0;
    std::shared_ptr<const AudioData> data;
};

struct AudioTimeStamp {
    uint64_t hostTime = 0;  // host clock ticks
};

using TapBlock = std::function<void(const PcmBuffer&, const AudioTimeStamp&)>;

class MicrophoneTap final : public SampleReceiver, public std::enable_shared_from_this<MicrophoneTap> {
public:
    explicit MicrophoneTap(std::shared_ptr<AudioCaptureDevices> devices);

    void installTap(TapBlock block);
    void removeTap();
    // Returns once the microphone runs, or with the reason it cannot.
    std::optional<Error> start();
    // Returns once every buffer captured so far has gone to the tap.
    void stop();

    void sampleCaptured(const SampleBuffer& sample) override;

private:
    const std::shared_ptr<AudioCaptureDevices> devices_;
    const std::shared_ptr<dispatch::SerialQueue> queue_;
    std::shared_ptr<DeviceSession> session_;
    std::mutex mutex_;
    TapBlock tap_;
};

}  // namespace kavlin::screenrec
