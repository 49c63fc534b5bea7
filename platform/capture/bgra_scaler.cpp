#include "platform/capture/bgra_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavlin {

namespace {

constexpr int kWeightBits = 14;
constexpr int32_t kWeightOne = 1 << kWeightBits;
// Across, results keep 7 bits below the pixel's own, so that they fit a
// signed 16-bit value (at most 255 << 7) for the pairwise multiplies; down,
// the sum stays far under 2^31: (255 << 7) << 14.
constexpr int kFractionBits = 7;
constexpr int kAcrossShift = kWeightBits - kFractionBits;
constexpr int kDownShift = kWeightBits + kFractionBits;
constexpr int16_t kOpaqueAcross = 255 << kFractionBits;
// Size differences this small come from rounding sizes to even numbers: a
// pixel or two is cut or left black rather than the whole picture resampled.
constexpr int kRoundingSlack = 2;

// A pixel or two on a size of over a hundred.
bool isRoundingDifference(int sourceSize, int frameSize) {
    int difference = std::abs(frameSize - sourceSize);
    return difference <= kRoundingSlack && difference * 64 <= sourceSize;
}

PixelRect fit(int sourceWidth, int sourceHeight, int frameWidth, int frameHeight) {
    double factor =
        std::min(static_cast<double>(frameWidth) / sourceWidth, static_cast<double>(frameHeight) / sourceHeight);
    int width = std::clamp(static_cast<int>(std::lround(sourceWidth * factor)), 1, frameWidth);
    int height = std::clamp(static_cast<int>(std::lround(sourceHeight * factor)), 1, frameHeight);
    if (frameWidth - width <= kRoundingSlack) width = frameWidth;
    if (frameHeight - height <= kRoundingSlack) height = frameHeight;
    return {(frameWidth - width) / 2, (frameHeight - height) / 2, width, height};
}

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

// One source row scaled across: `width` taps per output pixel.
void scaleAcross(const uint8_t* row, const int* first, const int16_t* weights, int width, int outputs, int16_t* out) {
    constexpr int32_t half = 1 << (kAcrossShift - 1);
#if defined(__SSE2__)
    // Two taps at a time: the two pixels' bytes interleaved and widened are
    // multiplied by the two weights and summed pairwise in one step.
    const __m128i zero = _mm_setzero_si128();
    const __m128i rounding = _mm_set1_epi32(half);
    const __m128i colour = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i opaque = _mm_set_epi16(kOpaqueAcross, 0, 0, 0, kOpaqueAcross, 0, 0, 0);
    for (int x = 0; x < outputs; ++x) {
        const uint8_t* p = row + first[x] * 4;
        const int16_t* w = weights + x * width;
        __m128i sum = rounding;
        for (int k = 0; k < width; k += 2) {
            int32_t a;
            int32_t b = 0;
            std::memcpy(&a, p + k * 4, 4);
            if (k + 1 < width) std::memcpy(&b, p + k * 4 + 4, 4);
            __m128i pair = _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)), zero);
            int32_t weightPair = static_cast<uint16_t>(w[k]) |
                                 (k + 1 < width ? static_cast<int32_t>(static_cast<uint16_t>(w[k + 1])) << 16 : 0);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(pair, _mm_set1_epi32(weightPair)));
        }
        __m128i values = _mm_packs_epi32(_mm_srai_epi32(sum, kAcrossShift), zero);
        values = _mm_or_si128(_mm_and_si128(values, colour), opaque);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x * 4), values);
    }
#else
    for (int x = 0; x < outputs; ++x) {
        const uint8_t* p = row + first[x] * 4;
        const int16_t* w = weights + x * width;
        int32_t b = half;
        int32_t g = half;
        int32_t r = half;
        for (int k = 0; k < width; ++k) {
            b += p[k * 4] * w[k];
            g += p[k * 4 + 1] * w[k];
            r += p[k * 4 + 2] * w[k];
        }
        out[x * 4] = static_cast<int16_t>(b >> kAcrossShift);
        out[x * 4 + 1] = static_cast<int16_t>(g >> kAcrossShift);
        out[x * 4 + 2] = static_cast<int16_t>(r >> kAcrossShift);
        out[x * 4 + 3] = kOpaqueAcross;
    }
#endif
}

// One output row from `height` rows scaled across.
void scaleDown(const int16_t* const* rows, const int16_t* weights, int height, int values, uint8_t* out) {
    constexpr int32_t half = 1 << (kDownShift - 1);
    int i = 0;
#if defined(__SSE2__)
    // Eight values of two rows at a time, as across.
    const __m128i rounding = _mm_set1_epi32(half);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= values; i += 8) {
        __m128i low = rounding;
        __m128i high = rounding;
        for (int k = 0; k < height; k += 2) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
            __m128i b = k + 1 < height ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + i)) : zero;
            int32_t weightPair =
                static_cast<uint16_t>(weights[k]) |
                (k + 1 < height ? static_cast<int32_t>(static_cast<uint16_t>(weights[k + 1])) << 16 : 0);
            __m128i pairWeights = _mm_set1_epi32(weightPair);
            low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pairWeights));
            high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pairWeights));
        }
        __m128i words = _mm_packs_epi32(_mm_srai_epi32(low, kDownShift), _mm_srai_epi32(high, kDownShift));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    }
#endif
    for (; i < values; ++i) {
        int32_t sum = half;
        for (int k = 0; k < height; ++k) sum += rows[k][i] * weights[k];
        out[i] = static_cast<uint8_t>(std::min(sum >> kDownShift, 255));
    }
}

}  // namespace

BgraScaler::BgraScaler(int sourceWidth, int sourceHeight, int frameWidth, int frameHeight)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), frameWidth_(frameWidth), frameHeight_(frameHeight) {
    if (isRoundingDifference(sourceWidth, frameWidth) && isRoundingDifference(sourceHeight, frameHeight)) {
        // Centred, the larger one cut to the smaller.
        placement_ = {std::max(0, (frameWidth - sourceWidth) / 2), std::max(0, (frameHeight - sourceHeight) / 2),
                      std::min(sourceWidth, frameWidth), std::min(sourceHeight, frameHeight)};
        sourceX_ = std::max(0, (sourceWidth - frameWidth) / 2);
        sourceY_ = std::max(0, (sourceHeight - frameHeight) / 2);
        return;
    }
    resamples_ = true;
    placement_ = fit(sourceWidth, sourceHeight, frameWidth, frameHeight);
    horizontal_ = makeTaps(sourceWidth_, placement_.width);
    vertical_ = makeTaps(sourceHeight_, placement_.height);
    ring_.resize(static_cast<size_t>(vertical_.width) * placement_.width * 4);
    ringRows_.assign(vertical_.width, -1);
    rowPointers_.resize(vertical_.width);
}

BgraScaler::Taps BgraScaler::makeTaps(int sourceSize, int outputSize) {
    double step = static_cast<double>(sourceSize) / outputSize;
    std::vector<std::vector<std::pair<int, double>>> contributions(outputSize);
    for (int out = 0; out < outputSize; ++out) {
        auto& parts = contributions[out];
        if (step > 1) {
            // Shrinking: each source pixel counts with the share of it that
            // the output pixel covers.
            double start = out * step;
            double end = start + step;
            for (int i = static_cast<int>(start); i < sourceSize && i < end; ++i) {
                double covered = std::min(end, i + 1.0) - std::max(start, static_cast<double>(i));
                if (covered > 1e-9) parts.emplace_back(i, covered / step);
            }
        } else {
            // Growing: the two source pixels around the output pixel's
            // centre, weighted by distance.
            double centre = std::clamp((out + 0.5) * step - 0.5, 0.0, sourceSize - 1.0);
            int left = static_cast<int>(centre);
            double fraction = centre - left;
            parts.emplace_back(left, 1 - fraction);
            if (fraction > 1e-9 && left + 1 < sourceSize) parts.emplace_back(left + 1, fraction);
        }
    }
    // Every output pixel gets the same number of taps, the unused ones
    // weighing nothing, so that the loops have a fixed length.
    Taps taps;
    for (const auto& parts : contributions) taps.width = std::max(taps.width, static_cast<int>(parts.size()));
    taps.first.resize(outputSize);
    taps.weights.assign(static_cast<size_t>(outputSize) * taps.width, 0);
    for (int out = 0; out < outputSize; ++out) {
        const auto& parts = contributions[out];
        int first = std::min(parts.front().first, sourceSize - taps.width);
        int16_t* weights = &taps.weights[static_cast<size_t>(out) * taps.width];
        int32_t sum = 0;
        int largest = parts.front().first - first;
        for (const auto& [index, weight] : parts) {
            int slot = index - first;
            weights[slot] = static_cast<int16_t>(std::lround(weight * kWeightOne));
            sum += weights[slot];
            if (weights[slot] > weights[largest]) largest = slot;
        }
        weights[largest] = static_cast<int16_t>(weights[largest] + kWeightOne - sum);
        taps.first[out] = first;
    }
    return taps;
}

void BgraScaler::scale(const uint8_t* source, int sourceStride, uint8_t* frame, int frameStride) {
    fillBars(frame, frameStride);
    if (resamples_)
        resample(source, sourceStride, frame, frameStride);
    else
        copy(source, sourceStride, frame, frameStride);
}

// Runs for every frame that needs no scaling: it must go at memory speed.
void BgraScaler::copy(const uint8_t* source, int sourceStride, uint8_t* frame, int frameStride) const {
    for (int y = 0; y < placement_.height; ++y)
        copyOpaque(source + static_cast<size_t>(sourceY_ + y) * sourceStride + sourceX_ * 4,
                   frame + static_cast<size_t>(placement_.y + y) * frameStride + placement_.x * 4, placement_.width);
#if defined(__SSE2__)
    // The frame goes to another thread: the streamed stores must be visible
    // before it is handed on.
    _mm_sfence();
#endif
}

const int16_t* BgraScaler::scaledRow(const uint8_t* source, int sourceStride, int row) {
    int slot = row % vertical_.width;
    int16_t* out = &ring_[static_cast<size_t>(slot) * placement_.width * 4];
    if (ringRows_[slot] != row) {
        scaleAcross(source + static_cast<size_t>(row) * sourceStride, horizontal_.first.data(),
                    horizontal_.weights.data(), horizontal_.width, placement_.width, out);
        ringRows_[slot] = row;
    }
    return out;
}

void BgraScaler::resample(const uint8_t* source, int sourceStride, uint8_t* frame, int frameStride) {
    // A new picture: nothing in the ring is valid.
    std::fill(ringRows_.begin(), ringRows_.end(), -1);
    const int height = vertical_.width;
    for (int y = 0; y < placement_.height; ++y) {
        const int first = vertical_.first[y];
        for (int k = 0; k < height; ++k) rowPointers_[k] = scaledRow(source, sourceStride, first + k);
        scaleDown(rowPointers_.data(), &vertical_.weights[static_cast<size_t>(y) * height], height,
                  placement_.width * 4, frame + static_cast<size_t>(placement_.y + y) * frameStride + placement_.x * 4);
    }
}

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

}  // namespace kavlin
