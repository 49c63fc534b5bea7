// The listen-only pointer tap on X11: the RECORD extension on connections of
// its own, delivering motion and button presses and releases with root
// coordinates. XInput2 raw events would miss warped pointer moves.
#pragma once

#include "contracts/input/event_tap.h"

namespace kavlin {

class X11EventTapService final : public EventTapService {
public:
    // Nothing without an X display or the RECORD extension.
    std::shared_ptr<EventTap> createListenOnlyTap(TapEventMask mask, EventTap::Callback callback) override;
};

}  // namespace kavlin
