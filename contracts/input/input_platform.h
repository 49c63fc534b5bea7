// The platform services the input recorder works on, as one wiring struct.
#pragma once

#include <memory>

#include "contracts/input/cursor_service.h"
#include "contracts/input/event_tap.h"
#include "contracts/input/pointer_location.h"

namespace kavlin {

struct InputPlatform {
    std::shared_ptr<EventTapService> taps;
    std::shared_ptr<CursorService> cursors;
    std::shared_ptr<PointerLocation> pointer;
};

}  // namespace kavlin
