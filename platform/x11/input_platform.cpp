/*
 * Bundles the X11 input services; the cursor and pointer services open their connections here, the
 * tap service only per tap.
 */
#include "platform/x11/input_platform.h"

#include "platform/x11/cursor_service.h"
#include "platform/x11/event_tap.h"
#include "platform/x11/input_pointer.h"

namespace kavlin {

InputPlatform makeX11InputPlatform() {
    return InputPlatform{std::make_shared<X11EventTapService>(), std::make_shared<X11CursorService>(),
                         std::make_shared<X11PointerLocation>()};
}

}  // namespace kavlin
