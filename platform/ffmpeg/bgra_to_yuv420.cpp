#include "platform/ffmpeg/bgra_to_yuv420.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kavlin::ffmpeg {

namespace {

// BT.709 luma weights; green is what red and blue leave.
constexpr double kRedWeight = 0.2126;
constexpr double kBlueWeight = 0.0722;

// Weights are integers in units of 2^-15, small enough for 16-bit lanes. A
// chroma sample weighs the sum of four pixels, so two more bits divide it.
constexpr int kLumaShift = 15;
constexpr int kChromaShift = kLumaShift + 2;

// Limited range: luma takes 219 steps above 16, chroma 224 around 128.
constexpr double kLumaScale = 219.0 / 255 * (1 << kLumaShift);
constexpr double kChromaScale = 224.0 / 255 * (1 << kLumaShift);

constexpr int rounded(double value) {
    return value < 0 ? -static_cast<int>(-value + 0.5) : static_cast<int>(value + 0.5);
}

// Green takes up what rounding left over, so that white is exactly 235 and a
// grey has exactly no colour.
constexpr int kLumaR = rounded(kRedWeight * kLumaScale);
constexpr int kLumaB = rounded(kBlueWeight * kLumaScale);
constexpr int kLumaG = rounded(kLumaScale) - kLumaR - kLumaB;
constexpr int kUB = rounded(kChromaScale / 2);
constexpr int kUR = rounded(-kRedWeight / (2 * (1 - kBlueWeight)) * kChromaScale);
constexpr int kUG = -kUB - kUR;
constexpr int kVR = rounded(kChromaScale / 2);
constexpr int kVB = rounded(-kBlueWeight / (2 * (1 - kRedWeight)) * kChromaScale);
constexpr int kVG = -kVR - kVB;

// The offsets of limited range plus one half, so that the shift rounds.
constexpr int kLumaBias = (16 << kLumaShift) + (1 << (kLumaShift - 1));
constexpr int kChromaBias = (128 << kChromaShift) + (1 << (kChromaShift - 1));

uint8_t luma(const uint8_t* bgra) {
    return static_cast<uint8_t>((kLumaB * bgra[0] + kLumaG * bgra[1] + kLumaR * bgra[2] + kLumaBias) >> kLumaShift);
}

// One pair of rows (the same row twice for the last of an odd height) from
// column `x` on; `x` is even.
void convertRowsScalar(const uint8_t* top, const uint8_t* bottom, uint8_t* yTop, uint8_t* yBottom, uint8_t* u,
                       uint8_t* v, int x, int width) {
    for (; x < width; x += 2) {
        int right = x + 1 < width ? x + 1 : x;
        const uint8_t* block[] = {top + 4 * x, top + 4 * right, bottom + 4 * x, bottom + 4 * right};
        int b = 0, g = 0, r = 0;
        for (const uint8_t* pixel : block) {
            b += pixel[0];
            g += pixel[1];
            r += pixel[2];
        }
        yTop[x] = luma(block[0]);
        yTop[right] = luma(block[1]);
        yBottom[x] = luma(block[2]);
        yBottom[right] = luma(block[3]);
        u[x / 2] = static_cast<uint8_t>((kUB * b + kUG * g + kUR * r + kChromaBias) >> kChromaShift);
        v[x / 2] = static_cast<uint8_t>((kVB * b + kVG * g + kVR * r + kChromaBias) >> kChromaShift);
    }
}

#if defined(__x86_64__)

// Each 32-bit lane of a vector holds a pixel as the 16-bit pairs (blue, red)
// and (green, alpha); one madd with these weights gives a lane its part of a
// sum, so no lane ever crosses into another until the results are packed.
__attribute__((target("avx2"))) __m256i weightPairs(int first, int second) {
    return _mm256_set1_epi32(
        static_cast<int>(uint32_t{static_cast<uint16_t>(first)} | uint32_t{static_cast<uint16_t>(second)} << 16));
}

// The luma of 8 pixels, one per 32-bit lane.
__attribute__((target("avx2"))) __m256i luma8(__m256i br, __m256i ga, __m256i weightsBR, __m256i weightsGA,
                                              __m256i bias) {
    __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(br, weightsBR), _mm256_madd_epi16(ga, weightsGA));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, bias), kLumaShift);
}

// Four 8-lane results to 32 bytes in order: the packs work within 128-bit
// lanes, so the 4-byte groups come out interleaved and one permute sorts them.
__attribute__((target("avx2"))) __m256i packInOrder(__m256i a, __m256i b, __m256i c, __m256i d) {
    __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// How far ahead of the columns being converted each row is fetched into the
// cache. The processor's own prefetcher follows two rows at once poorly:
// converting a 1920x1080 picture that no cache holds, as a captured one is,
// took 0.75 ms without and 0.46 ms with this (bench/writer/bench_conversion),
// the same from 1 to 2 KiB. Fetching past a row's end is harmless: it reads
// the next row, which comes next, and a prefetch never faults.
constexpr int kPrefetchBytes = 1024;

// 32 columns at a time of a pair of rows, with the scalar path's integer
// sums; returns the first column left for the scalar path.
__attribute__((target("avx2"))) int convertRowsAvx2(const uint8_t* top, const uint8_t* bottom, uint8_t* yTop,
                                                    uint8_t* yBottom, uint8_t* u, uint8_t* v, int width) {
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i lumaBR = weightPairs(kLumaB, kLumaR), lumaGA = weightPairs(kLumaG, 0);
    const __m256i uBR = weightPairs(kUB, kUR), uGA = weightPairs(kUG, 0);
    const __m256i vBR = weightPairs(kVB, kVR), vGA = weightPairs(kVG, 0);
    const __m256i lumaBias = _mm256_set1_epi32(kLumaBias);
    const __m256i chromaBias = _mm256_set1_epi32(kChromaBias);
    // U0 V0 U1 V1 ... to eight U then eight V in each 128-bit lane.
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12,
                                           14, 1, 3, 5, 7, 9, 11, 13, 15);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        // The 128 bytes each row uses per turn: two cache lines.
        for (int line = 0; line < 128; line += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(top + 4 * x + kPrefetchBytes + line), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(bottom + 4 * x + kPrefetchBytes + line), _MM_HINT_T0);
        }
        __m256i topLuma[4], bottomLuma[4], chroma[4];
        for (int i = 0; i < 4; ++i) {
            __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 4 * (x + 8 * i)));
            __m256i lower = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + 4 * (x + 8 * i)));
            __m256i upperBR = _mm256_and_si256(upper, lowBytes), upperGA = _mm256_srli_epi16(upper, 8);
            __m256i lowerBR = _mm256_and_si256(lower, lowBytes), lowerGA = _mm256_srli_epi16(lower, 8);
            topLuma[i] = luma8(upperBR, upperGA, lumaBR, lumaGA, lumaBias);
            bottomLuma[i] = luma8(lowerBR, lowerGA, lumaBR, lumaGA, lumaBias);
            // Per column of the two rows, then each block's two columns: its
            // U lands in its left lane, its V in its right, as U0 V0 U1 V1.
            __m256i columnBR = _mm256_add_epi16(upperBR, lowerBR), columnGA = _mm256_add_epi16(upperGA, lowerGA);
            __m256i columnU = _mm256_add_epi32(_mm256_madd_epi16(columnBR, uBR), _mm256_madd_epi16(columnGA, uGA));
            __m256i columnV = _mm256_add_epi32(_mm256_madd_epi16(columnBR, vBR), _mm256_madd_epi16(columnGA, vGA));
            __m256i blockUV = _mm256_blend_epi32(_mm256_add_epi32(columnU, _mm256_srli_epi64(columnU, 32)),
                                                 _mm256_add_epi32(columnV, _mm256_slli_epi64(columnV, 32)), 0xAA);
            chroma[i] = _mm256_srli_epi32(_mm256_add_epi32(blockUV, chromaBias), kChromaShift);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(yTop + x),
                            packInOrder(topLuma[0], topLuma[1], topLuma[2], topLuma[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(yBottom + x),
                            packInOrder(bottomLuma[0], bottomLuma[1], bottomLuma[2], bottomLuma[3]));
        __m256i planes = _mm256_shuffle_epi8(packInOrder(chroma[0], chroma[1], chroma[2], chroma[3]), split);
        planes = _mm256_permute4x64_epi64(planes, _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(planes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(planes, 1));
    }
    return x;
}

#endif

int convertRowsFast(ConversionPath path, const uint8_t* top, const uint8_t* bottom, uint8_t* yTop, uint8_t* yBottom,
                    uint8_t* u, uint8_t* v, int width) {
#if defined(__x86_64__)
    if (path == ConversionPath::Avx2) return convertRowsAvx2(top, bottom, yTop, yBottom, u, v, width);
#endif
    return 0;
}

}  // namespace

bool processorRuns(ConversionPath path) {
#if defined(__x86_64__)
    if (path == ConversionPath::Avx2) return __builtin_cpu_supports("avx2");
#endif
    return path == ConversionPath::Scalar;
}

ConversionPath fastestConversionPath() {
    static const ConversionPath fastest =
        processorRuns(ConversionPath::Avx2) ? ConversionPath::Avx2 : ConversionPath::Scalar;
    return fastest;
}

void convertBgraToYuv420(const ImageBuffer& image, const Yuv420Planes& planes, ConversionPath path) {
    for (int y = 0; y < image.height; y += 2) {
        int below = y + 1 < image.height ? y + 1 : y;
        const uint8_t* top = image.row(y);
        const uint8_t* bottom = image.row(below);
        uint8_t* yTop = planes.y + static_cast<ptrdiff_t>(y) * planes.yBytesPerRow;
        uint8_t* yBottom = planes.y + static_cast<ptrdiff_t>(below) * planes.yBytesPerRow;
        uint8_t* u = planes.u + static_cast<ptrdiff_t>(y / 2) * planes.uBytesPerRow;
        uint8_t* v = planes.v + static_cast<ptrdiff_t>(y / 2) * planes.vBytesPerRow;
        int x = convertRowsFast(path, top, bottom, yTop, yBottom, u, v, image.width);
        convertRowsScalar(top, bottom, yTop, yBottom, u, v, x, image.width);
    }
}

}  // namespace kavlin::ffmpeg
