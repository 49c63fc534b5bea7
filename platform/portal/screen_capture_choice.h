// Which screen capture a program uses: X11 on an X11 session, the ScreenCast
// portal on a Wayland session (where X11 sees only the X clients of
// Xwayland). KAVLIN_SCREEN_CAPTURE=x11 or =portal overrides the choice.
#pragma once

#include <memory>

#include "contracts/input/input_platform.h"
#include "contracts/media/screen_capture.h"

namespace kavlin {

// For a program that records no input.
std::shared_ptr<ScreenCaptureService> chooseScreenCaptureService();

// The screen capture with the input recorder's platform that goes with it:
// on the portal, the pointer comes from the screen cast where it can.
struct ScreenCapture {
    std::shared_ptr<ScreenCaptureService> service;
    InputPlatform input;
};

ScreenCapture chooseScreenCapture();

}  // namespace kavlin
