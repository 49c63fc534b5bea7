// Timed media samples. A SampleBuffer is a cheap value: its picture or audio
// data is reference-counted and shared by every copy, so a copy with new
// timing costs only the timing table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "contracts/media/media_time.h"

namespace kavlin {

// A picture of 32-bit pixels in the byte order B, G, R and a fourth byte
// that nothing reads: screen pictures are opaque, and X11 and PipeWire leave
// that byte as it happens to be. Its bytes are its own (`pixels`) or lie in
// memory that whoever made the picture maps for as long as it lives
// (`mapped`: the shared memory an X server grabs into). Either may belong to
// a pool: the picture returns there when the last reference is dropped.
struct ImageBuffer {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    std::vector<uint8_t> pixels;
    std::span<uint8_t> mapped;

    std::span<const uint8_t> bytes() const { return mapped.empty() ? std::span<const uint8_t>(pixels) : mapped; }
    const uint8_t* row(int y) const { return bytes().data() + static_cast<size_t>(y) * bytesPerRow; }
    uint8_t* row(int y) { return start() + static_cast<size_t>(y) * bytesPerRow; }

private:
    uint8_t* start() { return mapped.empty() ? pixels.data() : mapped.data(); }
};

// Linear PCM, interleaved: float32 or signed 16-bit integers.
struct AudioFormat {
    static constexpr uint32_t kIsFloat = 1u << 0;
    static constexpr uint32_t kIsSignedInteger = 1u << 2;
    static constexpr uint32_t kIsPacked = 1u << 3;

    double sampleRate = 0;
    int channelCount = 0;
    uint32_t formatFlags = 0;
    int bitsPerChannel = 0;

    int bytesPerFrame() const { return channelCount * bitsPerChannel / 8; }
    bool isFloat() const { return (formatFlags & kIsFloat) != 0; }
};

struct AudioData {
    std::vector<uint8_t> bytes;
};

struct SampleTiming {
    MediaTime duration;
    MediaTime presentationTimeStamp;
    MediaTime decodeTimeStamp;
};

class SampleBuffer {
public:
    static SampleBuffer picture(std::shared_ptr<const ImageBuffer> image, SampleTiming timing);
    static SampleBuffer audio(AudioFormat format, std::shared_ptr<const AudioData> data, SampleTiming timing);
    // A buffer that has timing but whose data is not ready or absent, as a
    // capture service may deliver.
    static SampleBuffer empty(SampleTiming timing, bool dataReady);

    bool dataIsReady() const { return dataReady_; }
    const ImageBuffer* imageBuffer() const { return image_.get(); }
    const std::shared_ptr<const ImageBuffer>& sharedImage() const { return image_; }

    const std::optional<AudioFormat>& audioFormat() const { return audioFormat_; }
    const AudioData* audioData() const { return audio_.get(); }
    // Audio frames (one sample per channel each); 1 for a picture.
    int64_t sampleCount() const;

    const std::vector<SampleTiming>& timingTable() const { return timing_; }
    // The first entry's presentation time; invalid when the table is empty.
    MediaTime presentationTime() const;

    // Shares the data; fails on an empty table.
    std::optional<SampleBuffer> copyWithNewTiming(std::vector<SampleTiming> timing) const;

private:
    std::shared_ptr<const ImageBuffer> image_;
    std::shared_ptr<const AudioData> audio_;
    std::optional<AudioFormat> audioFormat_;
    std::vector<SampleTiming> timing_;
    bool dataReady_ = true;
};

}  // namespace kavlin
