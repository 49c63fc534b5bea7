/*
 * Does arithmetic on times held as a value over a timescale. Sums and differences first bring both
 * operands to a common timescale through convertScale, which may round, whereas compare
 * cross-multiplies and stays exact. An invalid operand makes a conversion, sum or difference
 * invalid too, so a caller can check the final result.
 */
#include "contracts/media/media_time.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace kavlin {

namespace {

constexpr int64_t kMaxTimescale = std::numeric_limits<int32_t>::max();

// value * to / from, rounded half away from zero, in 128-bit arithmetic.
int64_t rescale(int64_t value, int64_t to, int64_t from) {
    __int128 scaled = static_cast<__int128>(value) * to;
    __int128 quotient = scaled / from;
    __int128 remainder = scaled % from;
    // The division truncates toward zero, so a remainder of half a unit or more moves the quotient
    // one step away from zero: 1 taken from timescale 2 to 1 gives 0 remainder 1 and becomes 1,
    // and -1 becomes -1.
    if (remainder != 0 && 2 * (remainder < 0 ? -remainder : remainder) >= from) quotient += scaled < 0 ? -1 : 1;
    return static_cast<int64_t>(quotient);
}

// The timescale in which both can be expressed: their least common multiple
// when it fits 32 bits, else the larger one.
int32_t commonTimescale(int32_t a, int32_t b) {
    int64_t lcm = std::lcm(static_cast<int64_t>(a), static_cast<int64_t>(b));
    // 48000 and 44100 meet at 7056000, but 600 and 1000000000 would need 3000000000, too large for
    // int32_t, so 1000000000 is used and the time in 600ths may be rounded.
    return lcm <= kMaxTimescale ? static_cast<int32_t>(lcm) : std::max(a, b);
}

}  // namespace

MediaTime MediaTime::make(int64_t value, int32_t timescale) {
    if (timescale <= 0) return invalid();
    return MediaTime{value, timescale, kValid, 0};
}

MediaTime MediaTime::fromSeconds(double seconds, int32_t preferredTimescale) {
    if (!std::isfinite(seconds) || preferredTimescale <= 0) return invalid();
    // Halved until the value fits 64 bits: 1e10 seconds at 1000000000 would be 1e19, so the
    // timescale drops to 500000000 and the value is 5e18.
    double timescale = preferredTimescale;
    while (std::fabs(seconds * timescale) > 9.2e18 && timescale > 1) timescale = std::floor(timescale / 2);
    double value = std::round(seconds * timescale);
    if (std::fabs(value) > 9.2e18) return invalid();
    return make(static_cast<int64_t>(value), static_cast<int32_t>(timescale));
}

double MediaTime::seconds() const {
    if (!isValid()) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(value) / timescale;
}

MediaTime convertScale(const MediaTime& t, int32_t timescale) {
    if (!t.isValid() || timescale <= 0) return MediaTime::invalid();
    if (t.timescale == timescale) return t;
    MediaTime out = MediaTime::make(rescale(t.value, timescale, t.timescale), timescale);
    out.epoch = t.epoch;
    return out;
}

MediaTime operator-(const MediaTime& a, const MediaTime& b) {
    if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
    int32_t timescale = commonTimescale(a.timescale, b.timescale);
    MediaTime out = MediaTime::make(convertScale(a, timescale).value - convertScale(b, timescale).value, timescale);
    out.epoch = a.epoch;
    return out;
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) {
    if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
    int32_t timescale = commonTimescale(a.timescale, b.timescale);
    MediaTime out = MediaTime::make(convertScale(a, timescale).value + convertScale(b, timescale).value, timescale);
    out.epoch = a.epoch;
    return out;
}

int compare(const MediaTime& a, const MediaTime& b) {
    if (!a.isValid() || !b.isValid()) return a.isValid() - b.isValid();
    // The epoch outranks the value: a later epoch sorts after any time of an earlier one.
    if (a.epoch != b.epoch) return a.epoch < b.epoch ? -1 : 1;
    __int128 left = static_cast<__int128>(a.value) * b.timescale;
    __int128 right = static_cast<__int128>(b.value) * a.timescale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

}  // namespace kavlin
