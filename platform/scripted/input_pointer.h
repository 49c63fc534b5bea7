// A scripted pointer: the test places it.
#pragma once

#include <mutex>

#include "contracts/input/pointer_location.h"

namespace kavlin::scripted {

// Keeps one position behind a mutex, so a test can move the pointer while another thread reads it;
// until one is placed, or after placing nothing, there is no location.
class ScriptedPointerLocation final : public PointerLocation {
public:
    std::optional<Point> currentLocation() override {
        std::lock_guard lock(mutex_);
        return location_;
    }
    void place(std::optional<Point> location) {
        std::lock_guard lock(mutex_);
        location_ = location;
    }

private:
    std::mutex mutex_;
    std::optional<Point> location_;
};

}  // namespace kavlin::scripted
