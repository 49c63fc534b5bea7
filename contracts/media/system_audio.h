// The computer's own sound. It comes from the sound server, not from the
// screen capture: a stream of its own, with no picture.
#pragma once

#include <memory>
#include <vector>

#include "contracts/media/sample_receiver.h"
#include "contracts/media/screen_capture.h"
#include "dispatch/dispatch.h"

namespace kavlin {

// What a stream records: float samples at `sampleRate` with `channelCount`
// channels, of everything that plays except the excluded applications and,
// when asked, this process's own sound.
struct SystemAudioSettings {
    std::vector<Application> excludedApplications;
    bool excludesCurrentProcess = false;
    int sampleRate = 48000;
    int channelCount = 2;
};

class SystemAudioStream {
public:
    virtual ~SystemAudioStream() = default;
    // Set before starting: buffers go to `receiver` on `queue`, one at a
    // time, in capture order, each stamped on the host clock. The stream holds
    // the receiver weakly.
    virtual void setReceiver(std::weak_ptr<SampleReceiver> receiver, std::shared_ptr<dispatch::SerialQueue> queue) = 0;
    // Reaches the sound server; the completion comes exactly once, on a thread
    // of the stream's own, with the reason there is no sound.
    virtual void start(CaptureCompletion completion) = 0;
    // Hands out the sound up to now, then stops: everything handed out is on
    // the receiver's queue when this returns. A start still under way does
    // not begin.
    virtual void stop() = 0;
};

class SystemAudioCapture {
public:
    virtual ~SystemAudioCapture() = default;
    virtual std::shared_ptr<SystemAudioStream> createStream(const SystemAudioSettings& settings) = 0;
};

}  // namespace kavlin
