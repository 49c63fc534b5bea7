#include "recorder/media/audio_peak.h"

#include <cmath>
#include <cstring>

namespace kavlin {

float bufferPeak(const SampleBuffer& sample) {
    const std::optional<AudioFormat>& format = sample.audioFormat();
    if (!format || !format->isFloat() || format->bitsPerChannel != 32) return 0;
    const AudioData* data = sample.audioData();
    if (!data || data->bytes.empty()) return 0;

    // Every value is read whatever the channel layout; trailing bytes that
    // make no whole value are not.
    const size_t count = data->bytes.size() / sizeof(float);
    const uint8_t* bytes = data->bytes.data();
    float peak = 0;
    for (size_t i = 0; i < count; ++i) {
        float value;
        std::memcpy(&value, bytes + i * sizeof(float), sizeof value);
        float magnitude = std::fabs(value);
        // A NaN compares false and never becomes the peak.
        if (peak <= magnitude) peak = magnitude;
    }
    if (std::isinf(peak)) return 0;
    return std::min(peak, 1.0f);
}

}  // namespace kavlin
