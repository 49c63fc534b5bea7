/*
 * Builds sample buffers around shared picture or audio data, each starting with a one-entry timing
 * table, and answers questions about them from whichever parts are set.
 */
#include "contracts/media/sample_buffer.h"

namespace kavlin {

SampleBuffer SampleBuffer::picture(std::shared_ptr<const ImageBuffer> image, SampleTiming timing) {
    SampleBuffer buffer;
    buffer.image_ = std::move(image);
    buffer.timing_ = {timing};
    return buffer;
}

SampleBuffer SampleBuffer::audio(AudioFormat format, std::shared_ptr<const AudioData> data, SampleTiming timing) {
    SampleBuffer buffer;
    buffer.audioFormat_ = format;
    buffer.audio_ = std::move(data);
    buffer.timing_ = {timing};
    return buffer;
}

SampleBuffer SampleBuffer::empty(SampleTiming timing, bool dataReady) {
    SampleBuffer buffer;
    buffer.timing_ = {timing};
    buffer.dataReady_ = dataReady;
    return buffer;
}

int64_t SampleBuffer::sampleCount() const {
    // Whole frames only: 16-bit stereo has 4 bytes per frame, so 4098 bytes count as 1024. The
    // check for a positive frame size also keeps a blank format from dividing by zero.
    if (audio_ && audioFormat_ && audioFormat_->bytesPerFrame() > 0)
        return static_cast<int64_t>(audio_->bytes.size()) / audioFormat_->bytesPerFrame();
    return image_ ? 1 : 0;
}

MediaTime SampleBuffer::presentationTime() const {
    return timing_.empty() ? MediaTime::invalid() : timing_.front().presentationTimeStamp;
}

std::optional<SampleBuffer> SampleBuffer::copyWithNewTiming(std::vector<SampleTiming> timing) const {
    if (timing.empty()) return std::nullopt;
    // The copy keeps the format and the ready flag, and this buffer's own timing stays as it was.
    SampleBuffer copy = *this;
    copy.timing_ = std::move(timing);
    return copy;
}

}  // namespace kavlin
