/*
 * Takes host time and uptime from one monotonic clock, which setting the wall clock does not move.
 */
#include "recorder/media/platform/host_clock.h"

#include <time.h>

namespace kavlin {

int64_t monotonicNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before the multiplication, so a 32-bit tv_sec cannot overflow in the product.
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

MediaTime hostTimeFromNanoseconds(int64_t nanoseconds) { return MediaTime::make(nanoseconds, 1000000000); }

MediaTime MonotonicClock::hostTime() { return hostTimeFromNanoseconds(monotonicNanoseconds()); }

double MonotonicClock::uptimeSeconds() { return static_cast<double>(monotonicNanoseconds()) / 1e9; }

}  // namespace kavlin
