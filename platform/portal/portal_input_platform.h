// The input recorder's platform on a Wayland session. Where the screen cast
// gives the pointer as metadata, its positions and shape come from there (the
// compositor's own view, over every client), named against the standard
// cursors of `theme` (the user's cursor theme, read without a display).
// Until a stream has shown the pointer, and where the portal gives no
// metadata, the positions and the shape shown are X11's. The presses come
// from the compositor itself where this project's part inside it answers,
// else from the input devices where they can be read, else from X11, whose
// tap sees them on X clients alone.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/compositor_clicks/compositor_clicks.h"
#include "platform/portal/portal_pointer.h"
#include "contracts/input/input_platform.h"

namespace kavlin::portal {

// Opens the input devices whose buttons a tap reads, as descriptors the tap
// then owns; none where they cannot be read.
using ButtonDevices = std::function<std::vector<int>()>;

// Asks the compositor for its presses (compositor_clicks::watchSessionClicks).
using CompositorPresses = std::function<compositor_clicks::Answer(compositor_clicks::Handler)>;

// With `compositorPresses` answered, the presses are the compositor's, each
// at its own place and time. Else, with `buttonDevices` giving devices
// (evdev::openPointerButtonDevices, for a member of the group `input`), they
// come from them, over every window, placed where the pointer was last seen;
// else from X11.
InputPlatform makePortalInputPlatform(std::shared_ptr<PortalPointer> pointer, const InputPlatform& x11,
                                      std::shared_ptr<CursorService> theme, ButtonDevices buttonDevices = nullptr,
                                      CompositorPresses compositorPresses = nullptr);

}  // namespace kavlin::portal
