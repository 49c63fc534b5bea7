/*
 * Fits a picture into a frame of fixed size, keeping its shape and centring it between black bars.
 * The constructor settles the placement and, when the size changes, works out integer weights for
 * both axes once, so that no frame pays for it again. Each call to scale paints the bars, then
 * copies the rows or resamples them, first down the columns and then along the row. Resampling
 * writes to a row buffer kept in the object, so one scaler can serve only one such call at a time.
 */
#include "platform/x11/bgra_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavlin::x11 {

namespace {

constexpr int kWeightBits = 14;
constexpr int32_t kWeightOne = 1 << kWeightBits;
// After the vertical pass values keep 8 bits below the pixel's own, so that
// the horizontal pass still fits 32 bits: 255 << 8 << 14 < 2^31.
constexpr int kColumnShift = kWeightBits - 8;
// Takes off the 14 bits of the horizontal weights together with the 8 bits the vertical pass kept.
constexpr int kRowShift = kWeightBits + 8;
// Shape differences this small come from rounding sizes to even numbers:
// stretch over them rather than draw a bar one pixel wide.
constexpr int kStretchTolerance = 2;

PixelRect fit(int sourceWidth, int sourceHeight, int frameWidth, int frameHeight) {
    double factor = std::min(static_cast<double>(frameWidth) / sourceWidth,
                             static_cast<double>(frameHeight) / sourceHeight);
    // A very thin picture can round to nothing: 1000x1 in 100x100 would be 0.1 high, which the
    // clamp lifts to 1.
    int width = std::clamp(static_cast<int>(std::lround(sourceWidth * factor)), 1, frameWidth);
    int height = std::clamp(static_cast<int>(std::lround(sourceHeight * factor)), 1, frameHeight);
    if (frameWidth - width <= kStretchTolerance) width = frameWidth;
    if (frameHeight - height <= kStretchTolerance) height = frameHeight;
    return {(frameWidth - width) / 2, (frameHeight - height) / 2, width, height};
}

}  // namespace

BgraScaler::BgraScaler(int sourceWidth, int sourceHeight, int frameWidth, int frameHeight)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      frameWidth_(frameWidth),
      frameHeight_(frameHeight),
      placement_(fit(sourceWidth, sourceHeight, frameWidth, frameHeight)) {
    // At equal size the taps and the row buffer stay empty, so scale must test the same condition
    // before it resamples.
    if (placement_.width != sourceWidth_ || placement_.height != sourceHeight_) {
        horizontal_ = makeTaps(sourceWidth_, placement_.width);
        vertical_ = makeTaps(sourceHeight_, placement_.height);
        column_.resize(static_cast<size_t>(sourceWidth_) * 4);
    }
}

BgraScaler::Taps BgraScaler::makeTaps(int sourceSize, int outputSize) {
    double step = static_cast<double>(sourceSize) / outputSize;
    Taps taps;
    // A span can start and end inside a pixel: with a step of 2.4, output pixel 2 covers 4.8 to
    // 7.2 and touches the four pixels 4 to 7, which is ceil(2.4) + 1.
    taps.width = step > 1 ? static_cast<int>(std::ceil(step)) + 1 : 2;
    taps.first.resize(outputSize);
    taps.count.resize(outputSize);
    taps.weights.assign(static_cast<size_t>(outputSize) * taps.width, 0);
    std::vector<std::pair<int, double>> parts;
    for (int out = 0; out < outputSize; ++out) {
        parts.clear();
        if (step > 1) {
            // Shrinking: each source pixel counts with the share of it that
            // the output pixel covers.
            double start = out * step;
            double end = start + step;
            for (int i = static_cast<int>(start); i < sourceSize && i < end; ++i) {
                double covered = std::min(end, i + 1.0) - std::max(start, static_cast<double>(i));
                // Slivers from floating-point rounding are dropped. Only the ends of a span can be
                // that thin, so the kept pixels stay consecutive, as first and count require.
                if (covered > 1e-9) parts.emplace_back(i, covered / step);
            }
        } else {
            // Growing: the two source pixels around the output pixel's
            // centre, weighted by distance.
            double centre = std::clamp((out + 0.5) * step - 0.5, 0.0, sourceSize - 1.0);
            // Growing 2 pixels to 4, output pixel 1 has its centre at 0.25 and takes 0.75 of pixel
            // 0 and 0.25 of pixel 1. Output pixel 0 would fall at -0.25 and is clamped to the
            // edge.
            int left = static_cast<int>(centre);
            double fraction = centre - left;
            parts.emplace_back(left, 1 - fraction);
            if (fraction > 1e-9 && left + 1 < sourceSize) parts.emplace_back(left + 1, fraction);
        }
        int32_t* weights = &taps.weights[static_cast<size_t>(out) * taps.width];
        int32_t sum = 0;
        size_t largest = 0;
        for (size_t k = 0; k < parts.size(); ++k) {
            weights[k] = static_cast<int32_t>(std::lround(parts[k].second * kWeightOne));
            sum += weights[k];
            if (weights[k] > weights[largest]) largest = k;
        }
        // Three weights of 1/3 round to 5461 each, 16383 in all. The largest takes the difference,
        // because the sum must be exactly 16384 for a flat colour to keep its value.
        weights[largest] += kWeightOne - sum;
        taps.first[out] = parts.front().first;
        taps.count[out] = static_cast<int>(parts.size());
    }
    return taps;
}

void BgraScaler::scale(const uint8_t* source, int sourceStride, uint8_t* frame, int frameStride) {
    fillBars(frame, frameStride);
    if (placement_.width == sourceWidth_ && placement_.height == sourceHeight_)
        copy(source, sourceStride, frame, frameStride);
    else
        resample(source, sourceStride, frame, frameStride);
}

namespace {

// Sets the fourth byte of each pixel to 255, the top byte of a little-endian word. When `to` is
// not a multiple of 4, the SSE2 alignment loop never meets its goal and copies the whole row
// itself.
void copyOpaque(const uint8_t* from, uint8_t* to, int pixels) {
    int x = 0;
#if defined(__SSE2__)
    // Streaming stores skip reading the frame into the cache before writing
    // it, which halves the time of this copy; they need 16-byte alignment.
    for (; x < pixels && reinterpret_cast<uintptr_t>(to + x * 4) % 16 != 0; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, from + x * 4, 4);
        pixel |= 0xFF000000u;
        std::memcpy(to + x * 4, &pixel, 4);
    }
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 4 <= pixels; x += 4) {
        // The source need not share the frame's alignment, hence the unaligned load.
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x * 4));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + x * 4), _mm_or_si128(block, opaque));
    }
#else
    using FourPixels = uint32_t __attribute__((vector_size(16)));
    for (; x + 4 <= pixels; x += 4) {
        FourPixels block;
        std::memcpy(&block, from + x * 4, sizeof block);
        block |= 0xFF000000u;
        std::memcpy(to + x * 4, &block, sizeof block);
    }
#endif
    for (; x < pixels; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, from + x * 4, 4);
        pixel |= 0xFF000000u;
        std::memcpy(to + x * 4, &pixel, 4);
    }
}

}  // namespace

// Runs for every frame that needs no scaling: it must go at memory speed.
void BgraScaler::copy(const uint8_t* source, int sourceStride, uint8_t* frame, int frameStride) const {
    for (int y = 0; y < sourceHeight_; ++y)
        copyOpaque(source + static_cast<size_t>(y) * sourceStride,
                   frame + static_cast<size_t>(placement_.y + y) * frameStride + placement_.x * 4, sourceWidth_);
#if defined(__SSE2__)
    // The frame goes to another thread: the streamed stores must be visible
    // before it is handed on.
    _mm_sfence();
#endif
}

// Blends source rows into column_, then blends that along x, one output row at a time. With row
// weights 10923 and 5461, values 200 and 100 add up to 2730700 and are kept as 42667, which is
// 166.67 times 256; where neighbours are equal, the horizontal pass turns this into 167.
void BgraScaler::resample(const uint8_t* source, int sourceStride, uint8_t* frame, int frameStride) {
    const int values = sourceWidth_ * 4;
    int32_t* column = column_.data();
    for (int y = 0; y < placement_.height; ++y) {
        const int32_t* rowWeights = &vertical_.weights[static_cast<size_t>(y) * vertical_.width];
        const uint8_t* first = source + static_cast<size_t>(vertical_.first[y]) * sourceStride;
        // Overwrites what the previous output row left, so the buffer needs no clearing.
        for (int i = 0; i < values; ++i) column[i] = first[i] * rowWeights[0];
        for (int k = 1; k < vertical_.count[y]; ++k) {
            const uint8_t* row = first + static_cast<size_t>(k) * sourceStride;
            const int32_t weight = rowWeights[k];
            for (int i = 0; i < values; ++i) column[i] += row[i] * weight;
        }
        for (int i = 0; i < values; ++i) column[i] = (column[i] + (1 << (kColumnShift - 1))) >> kColumnShift;

        uint8_t* out = frame + static_cast<size_t>(placement_.y + y) * frameStride + placement_.x * 4;
        for (int x = 0; x < placement_.width; ++x) {
            const int32_t* weights = &horizontal_.weights[static_cast<size_t>(x) * horizontal_.width];
            const int32_t* from = column + horizontal_.first[x] * 4;
            int32_t b = 0;
            int32_t g = 0;
            int32_t r = 0;
            for (int k = 0; k < horizontal_.count[x]; ++k) {
                b += from[k * 4] * weights[k];
                g += from[k * 4 + 1] * weights[k];
                r += from[k * 4 + 2] * weights[k];
            }
            constexpr int32_t half = 1 << (kRowShift - 1);
            out[x * 4] = static_cast<uint8_t>(std::min((b + half) >> kRowShift, 255));
            out[x * 4 + 1] = static_cast<uint8_t>(std::min((g + half) >> kRowShift, 255));
            out[x * 4 + 2] = static_cast<uint8_t>(std::min((r + half) >> kRowShift, 255));
            out[x * 4 + 3] = 255;
        }
    }
}

// The side bars span only the picture's rows, so no pixel is painted twice. With 720 rows placed
// at 152 in a frame of 1024, the lower bar starts at 872; a bar of no size leaves its loop empty.
void BgraScaler::fillBars(uint8_t* frame, int frameStride) const {
    if (placement_.width == frameWidth_ && placement_.height == frameHeight_) return;
    static constexpr uint8_t black[4] = {0, 0, 0, 255};
    auto paint = [&](int x, int y, int width, int height) {
        for (int row = y; row < y + height; ++row) {
            uint8_t* out = frame + static_cast<size_t>(row) * frameStride + x * 4;
            for (int i = 0; i < width; ++i) std::memcpy(out + i * 4, black, 4);
        }
    };
    const PixelRect& p = placement_;
    paint(0, 0, frameWidth_, p.y);
    paint(0, p.y + p.height, frameWidth_, frameHeight_ - p.y - p.height);
    paint(0, p.y, p.x, p.height);
    paint(p.x + p.width, p.y, frameWidth_ - p.x - p.width, p.height);
}

}  // namespace kavlin::x11
