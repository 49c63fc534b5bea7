// Exact rational media time: a 64-bit value over a 32-bit timescale.
#pragma once

#include <cstdint>

namespace kavlin {

struct MediaTime {
    static constexpr uint32_t kValid = 1;

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;
    int64_t epoch = 0;

    static MediaTime make(int64_t value, int32_t timescale);
    // Rounds to the nearest unit of `preferredTimescale`; picks a coarser
    // timescale only when the value would not fit.
    static MediaTime fromSeconds(double seconds, int32_t preferredTimescale);
    static MediaTime invalid() { return {}; }

    bool isValid() const { return (flags & kValid) != 0 && timescale > 0; }
    double seconds() const;
};

// Exact when the timescales share a multiple that fits 32 bits; otherwise
// computed in the larger timescale with rounding.
MediaTime operator-(const MediaTime& a, const MediaTime& b);
MediaTime operator+(const MediaTime& a, const MediaTime& b);
// -1, 0 or 1, comparing the exact rational values; invalid times sort first.
int compare(const MediaTime& a, const MediaTime& b);
inline bool operator<(const MediaTime& a, const MediaTime& b) { return compare(a, b) < 0; }
inline bool operator>(const MediaTime& a, const MediaTime& b) { return compare(a, b) > 0; }
inline bool operator==(const MediaTime& a, const MediaTime& b) { return compare(a, b) == 0; }
// Converts to another timescale, rounding half away from zero.
MediaTime convertScale(const MediaTime& t, int32_t timescale);

}  // namespace kavlin
