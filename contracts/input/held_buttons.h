// Mouse buttons as every input source gives them: the platform's numbering,
// the type of a press or release, and the buttons held down, followed from
// the presses and releases of a source whose movements carry no button state
// of their own: a movement with a button held is that button's dragged type,
// left first, then right, then the lowest other.
#pragma once

#include <cstdint>
#include <optional>

#include "contracts/input/event_tap.h"

namespace kavlin {

// The platform number of a button in X's numbering (X11's, and that of the
// compositor parts' signal): 1 left, 2 middle, 3 right, 4 to 7 the scroll
// wheel, which is never recorded, 8 and up the further buttons, which follow
// the middle one.
inline std::optional<int64_t> platformButtonOfX(uint32_t xButton) {
    if (xButton == 1) return kLeftButton;
    if (xButton == 3) return kRightButton;
    if (xButton == 2) return kMiddleButton;
    if (xButton >= 8) return static_cast<int64_t>(xButton) - 8 + kMiddleButton + 1;
    return std::nullopt;
}

// The press or release type of a button in the platform's numbering.
inline TapEventType buttonType(int64_t button, bool pressed) {
    if (button == kLeftButton) return pressed ? TapEventType::leftMouseDown : TapEventType::leftMouseUp;
    if (button == kRightButton) return pressed ? TapEventType::rightMouseDown : TapEventType::rightMouseUp;
    return pressed ? TapEventType::otherMouseDown : TapEventType::otherMouseUp;
}

class HeldButtons {
public:
    void change(int64_t button, bool pressed) { held_ = pressed ? held_ | bitOf(button) : held_ & ~bitOf(button); }

    // Sets the type and button number of a movement.
    void typeMotion(TapEvent& motion) const {
        if (held_ & bitOf(kLeftButton)) {
            motion.type = TapEventType::leftMouseDragged;
            motion.buttonNumber = kLeftButton;
        } else if (held_ & bitOf(kRightButton)) {
            motion.type = TapEventType::rightMouseDragged;
            motion.buttonNumber = kRightButton;
        } else if (held_) {
            motion.type = TapEventType::otherMouseDragged;
            motion.buttonNumber = __builtin_ctzll(held_);
        } else {
            motion.type = TapEventType::mouseMoved;
            motion.buttonNumber = kLeftButton;
        }
    }

private:
    // Buttons past the 64th are not followed.
    static uint64_t bitOf(int64_t button) { return button >= 0 && button < 64 ? uint64_t{1} << button : 0; }

    uint64_t held_ = 0;
};

}  // namespace kavlin
