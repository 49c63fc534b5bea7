// Where the pointer is now.
#pragma once

#include <optional>

#include "contracts/input/event_tap.h"

namespace kavlin {

class PointerLocation {
public:
    virtual ~PointerLocation() = default;
    // The present position in global points; nothing when it cannot be read.
    virtual std::optional<Point> currentLocation() = 0;
};

}  // namespace kavlin
