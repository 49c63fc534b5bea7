// The sound server's estimate of when the first sample of a record stream's
// peeked fragment was captured (for a monitor: when it will be heard).
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <optional>

namespace kavlin::pulse {

class CaptureEstimate {
public:
    // Call right after pa_stream_peek, on the loop's thread; nothing while
    // the server's timing is not to be trusted. Lives as long as `stream`.
    std::optional<int64_t> at(pa_stream* stream, int64_t now);

private:
    bool timingRequested_ = false;
};

}  // namespace kavlin::pulse
