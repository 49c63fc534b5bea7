/*
 * Keeps one count of seconds under a mutex and derives both host time and uptime from it, so the
 * two cannot drift apart.
 */
#include "platform/scripted/test_clock.h"

#include <cmath>

namespace kavlin::scripted {

MediaTime TestClock::hostTimeAt(double seconds) {
    // Rounded, not cut off: the product can land just below a whole nanosecond, and a plain cast
    // would then lose one.
    return hostTimeFromNanoseconds(static_cast<int64_t>(std::llround(seconds * 1e9)));
}

MediaTime TestClock::hostTime() {
    std::lock_guard lock(mutex_);
    return hostTimeAt(seconds_);
}

double TestClock::uptimeSeconds() {
    std::lock_guard lock(mutex_);
    return seconds_;
}

void TestClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    seconds_ += seconds;
}

}  // namespace kavlin::scripted
