// The two clocks of the recorder: the host clock, on which every capture
// sample is stamped, and the system uptime in seconds. On Linux both read
// CLOCK_MONOTONIC.
#pragma once

#include "contracts/media/media_time.h"

namespace kavlin {

class Clock {
public:
    virtual ~Clock() = default;
    virtual MediaTime hostTime() = 0;
    virtual double uptimeSeconds() = 0;
    // Blocks the calling thread while the clock moves on by `seconds`.
    virtual void sleep(double seconds) = 0;
};

// CLOCK_MONOTONIC in nanoseconds (timescale 1e9) and in seconds.
class MonotonicClock final : public Clock {
public:
    MediaTime hostTime() override;
    double uptimeSeconds() override;
    void sleep(double seconds) override;
};

// CLOCK_MONOTONIC now, in nanoseconds: the clock of every sample and event.
int64_t monotonicNanoseconds();

// The CLOCK_MONOTONIC moment as host time, for platform code that stamps
// samples itself.
MediaTime hostTimeFromNanoseconds(int64_t nanoseconds);

}  // namespace kavlin
