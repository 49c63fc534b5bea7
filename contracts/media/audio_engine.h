// The microphone as the minimal recorder sees it: an engine whose input tap
// hands over PCM buffers of the default input device, each with the host
// time of its first frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "contracts/media/error.h"
#include "contracts/media/sample_buffer.h"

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

// Buffers come in the input's own format and size, one at a time, on a
// thread of the engine's own.
class AudioEngine {
public:
    virtual ~AudioEngine() = default;
    virtual void installTap(TapBlock block) = 0;
    virtual void removeTap() = 0;
    // Returns once the input runs, or with the reason it cannot.
    virtual std::optional<Error> start() = 0;
    // Returns once every buffer captured so far has gone to the tap.
    virtual void stop() = 0;
};

}  // namespace kavlin::screenrec
