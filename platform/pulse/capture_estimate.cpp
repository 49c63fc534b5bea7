#include "platform/pulse/capture_estimate.h"

namespace kavlin::pulse {

std::optional<int64_t> CaptureEstimate::at(pa_stream* stream, int64_t now) {
    // The latency, read right after the peek, is the age of the first sample
    // not yet read: the first of the peeked fragment. It is interpolated from
    // the server's last timing report as if the source had been capturing
    // ever since. A report taken before the first sample was written (a null
    // sink's monitor may begin delivering only a while after the stream is
    // ready) would make every sample look that much older: then ask for a new
    // one and do without an estimate meanwhile.
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    bool fresh = timing && !timing->write_index_corrupt && !timing->read_index_corrupt && timing->write_index > 0;
    if (!fresh) {
        if (!timingRequested_) {
            if (pa_operation* operation = pa_stream_update_timing_info(
                    stream,
                    [](pa_stream*, int, void* userdata) {
                        static_cast<CaptureEstimate*>(userdata)->timingRequested_ = false;
                    },
                    this)) {
                timingRequested_ = true;
                pa_operation_unref(operation);
            }
        }
        return std::nullopt;
    }
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) != 0) return std::nullopt;
    int64_t age = static_cast<int64_t>(latency) * 1000;
    return negative ? now + age : now - age;
}

}  // namespace kavlin::pulse
