// The input recorder's platform on a Wayland session. Where the screen cast
// gives the pointer as metadata, its positions and shape come from there (the
// compositor's own view, over every client), named against the standard
// cursors of `theme` (the user's cursor theme, read without a display), and
// X11 gives only the button presses, which its tap sees on X clients alone.
// Until a stream has shown the pointer, and where the portal gives no
// metadata, the positions and the shape shown are X11's.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/portal/portal_pointer.h"
#include "contracts/input/input_platform.h"

namespace kavlin::portal {

// Opens the input devices whose buttons a tap reads, as descriptors the tap
// then owns; none where they cannot be read.
using ButtonDevices = std::function<std::vector<int>()>;

// With `buttonDevices` giving devices (evdev::openPointerButtonDevices, for a
// member of the group `input`), the presses come from them, over every
// window, placed where the pointer was last seen; else from X11.
InputPlatform makePortalInputPlatform(std::shared_ptr<PortalPointer> pointer, const InputPlatform& x11,
                                      std::shared_ptr<CursorService> theme, ButtonDevices buttonDevices = nullptr);

}  // namespace kavlin::portal
