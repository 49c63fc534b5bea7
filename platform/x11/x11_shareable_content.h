// What can be captured on the X display: its monitors, its top-level client
// windows and the applications that own them.
#pragma once

#include <optional>

#include "contracts/media/error.h"
#include "contracts/media/screen_capture.h"

namespace kavlin::x11 {

// Nothing, with `error` set, when the X display cannot be opened.
std::optional<ShareableContent> queryShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                                      Error& error);

}  // namespace kavlin::x11
