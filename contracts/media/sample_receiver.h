// The receiving end of a capture: a microphone's, a camera's or the
// computer's sound's samples, one at a time, on the queue it was given with.
#pragma once

#include "contracts/media/sample_buffer.h"

namespace kavlin {

class SampleReceiver {
public:
    virtual ~SampleReceiver() = default;
    virtual void sampleCaptured(const SampleBuffer& sample) = 0;
};

}  // namespace kavlin
