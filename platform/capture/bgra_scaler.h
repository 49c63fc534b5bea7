// Puts a BGRA picture of one size into a frame of another, keeping its
// aspect ratio: area averaging where it shrinks, bilinear where it grows,
// black bars where the shapes differ, and a plain copy when the sizes match
// or differ only by the pixel or two of rounding to even sizes. The tables
// are made once per pair of sizes; scaling allocates nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/capture/pixel_rect.h"

namespace kavlin {

class BgraScaler {
public:
    BgraScaler(int sourceWidth, int sourceHeight, int frameWidth, int frameHeight);

    int sourceWidth() const { return sourceWidth_; }
    int sourceHeight() const { return sourceHeight_; }
    // Where the picture lands inside the frame.
    const PixelRect& placement() const { return placement_; }

    // Every output pixel is opaque, whatever the source's fourth byte holds.
    void scale(const uint8_t* source, int sourceStride, uint8_t* frame, int frameStride);

private:
    // The source pixels that make each output pixel along one axis: `width`
    // of them from `first`, with weights in 1/16384 that add up to 16384.
    struct Taps {
        std::vector<int> first;
        std::vector<int16_t> weights;  // `width` per output pixel
        int width = 0;
    };
    static Taps makeTaps(int sourceSize, int outputSize);

    void copy(const uint8_t* source, int sourceStride, uint8_t* frame, int frameStride) const;
    void resample(const uint8_t* source, int sourceStride, uint8_t* frame, int frameStride);
    // Source row `row` scaled across, from the ring of the rows the output
    // rows share.
    const int16_t* scaledRow(const uint8_t* source, int sourceStride, int row);
    void fillBars(uint8_t* frame, int frameStride) const;

    int sourceWidth_;
    int sourceHeight_;
    int frameWidth_;
    int frameHeight_;
    PixelRect placement_;
    bool resamples_ = false;
    // The copied part's top-left corner in the source.
    int sourceX_ = 0;
    int sourceY_ = 0;
    Taps horizontal_;
    Taps vertical_;
    // Rows scaled across, with 7 bits below the pixel's own.
    std::vector<int16_t> ring_;
    std::vector<int> ringRows_;
    std::vector<const int16_t*> rowPointers_;  // the rows of one output row
};

}  // namespace kavlin
