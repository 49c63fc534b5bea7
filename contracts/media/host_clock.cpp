/*
 * Derives host time and uptime from one nanosecond reading of CLOCK_MONOTONIC, so the two agree,
 * and sleeps in the same units.
 */
#include "contracts/media/host_clock.h"

#include <errno.h>
#include <time.h>

namespace kavlin {

int64_t monotonicNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

MediaTime hostTimeFromNanoseconds(int64_t nanoseconds) { return MediaTime::make(nanoseconds, 1000000000); }

MediaTime MonotonicClock::hostTime() { return hostTimeFromNanoseconds(monotonicNanoseconds()); }

double MonotonicClock::uptimeSeconds() { return static_cast<double>(monotonicNanoseconds()) / 1e9; }

void MonotonicClock::sleep(double seconds) {
    // Written as a negation so that NaN returns here too, along with zero and negative values.
    if (!(seconds > 0)) return;
    int64_t nanoseconds = static_cast<int64_t>(seconds * 1e9);
    timespec interval{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    // A signal ends nanosleep early and leaves the unslept rest in interval, so the loop goes on
    // with that rest.
    while (nanosleep(&interval, &interval) != 0 && errno == EINTR) {
    }
}

}  // namespace kavlin
