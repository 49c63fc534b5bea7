// Which screen capture a program uses: X11 on an X11 session, the ScreenCast
// portal on a Wayland session (where X11 sees only the X clients of
// Xwayland). KAVLIN_SCREEN_CAPTURE=x11 or =portal overrides the choice.
#pragma once

#include <memory>

#include "recorder/media/platform/screen_capture.h"

namespace kavlin {

std::shared_ptr<ScreenCaptureService> chooseScreenCaptureService();

}  // namespace kavlin
