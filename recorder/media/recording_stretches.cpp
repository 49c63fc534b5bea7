/*
 * Keeps the spans of host time that were recorded and cuts captured sound down to them, moving
 * each piece back by the time paused before it.
 */
#include "recorder/media/recording_stretches.h"

#include <algorithm>
#include <cmath>

namespace kavlin {

void RecordingStretches::begin(const MediaTime& at, const MediaTime& pausedBefore) {
    // Closes a stretch still open, so at most the last one has no end.
    end(at);
    stretches_.push_back({at, std::nullopt, pausedBefore});
}

void RecordingStretches::end(const MediaTime& at) {
    // The first end stands; a repeated call changes nothing.
    if (!stretches_.empty() && !stretches_.back().end) stretches_.back().end = at;
}

std::vector<SampleBuffer> RecordingStretches::keptSound(const SampleBuffer& sound) const {
    std::vector<SampleBuffer> kept;
    const std::optional<AudioFormat>& format = sound.audioFormat();
    const AudioData* data = sound.audioData();
    MediaTime first = sound.presentationTime();
    if (!format || !data || !first.isValid()) return kept;
    const auto rate = static_cast<int32_t>(std::lround(format->sampleRate));
    const int64_t bytesPerFrame = format->bytesPerFrame();
    const int64_t frames = sound.sampleCount();
    if (rate <= 0 || bytesPerFrame <= 0) return kept;
    // The frame of this buffer at a host moment, held to the buffer.
    auto frameAt = [&](const MediaTime& at) {
        return std::clamp<int64_t>(convertScale(at - first, rate).value, 0, frames);
    };
    // At 48000 Hz, take 4800 frames from 10.00 s and an open stretch from 10.05 s with 2 s paused
    // before: frames 2400 to 4800 are kept, stamped 8.05 s. A buffer spanning a pause gives one
    // piece per stretch.
    for (const Stretch& stretch : stretches_) {
        int64_t from = frameAt(stretch.start);
        int64_t to = stretch.end ? frameAt(*stretch.end) : frames;
        // Clamping makes both bounds equal for a stretch wholly outside the buffer.
        if (to <= from) continue;
        auto piece = std::make_shared<AudioData>();
        piece->bytes.assign(data->bytes.begin() + from * bytesPerFrame, data->bytes.begin() + to * bytesPerFrame);
        MediaTime at = first + MediaTime::make(from, rate) - stretch.pausedBefore;
        kept.push_back(SampleBuffer::audio(*format, std::move(piece),
                                           {MediaTime::make(to - from, rate), at, MediaTime::invalid()}));
    }
    return kept;
}

}  // namespace kavlin
