// A clock that moves only when the test says so. Host time and uptime move
// together, as CLOCK_MONOTONIC moves both on Linux.
#pragma once

#include <mutex>

#include "contracts/media/host_clock.h"

namespace kavlin::scripted {

class TestClock final : public Clock {
public:
    explicit TestClock(double startSeconds = 1000) : seconds_(startSeconds) {}

    MediaTime hostTime() override;
    double uptimeSeconds() override;
    // Returns at once, the clock having moved on.
    void sleep(double seconds) override { advance(seconds); }

    void advance(double seconds);
    // The host time of an uptime, for stamping samples "captured at" a moment.
    static MediaTime hostTimeAt(double seconds);

private:
    std::mutex mutex_;
    double seconds_;
};

}  // namespace kavlin::scripted
