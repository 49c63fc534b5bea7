// The platform services the input recorder works on, as one wiring struct.
#pragma once

#include <memory>

#include "recorder/input/platform/cursor_service.h"
#include "recorder/input/platform/event_tap.h"
#include "recorder/input/platform/pointer_location.h"

namespace kavlin {

struct InputPlatform {
    std::shared_ptr<EventTapService> taps;
    std::shared_ptr<CursorService> cursors;
    std::shared_ptr<PointerLocation> pointer;
};

}  // namespace kavlin
