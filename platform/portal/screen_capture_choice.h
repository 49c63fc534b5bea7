// Which screen capture a program uses: X11 on an X11 session, the ScreenCast
// portal on a Wayland session (where X11 sees only the X clients of
// Xwayland). KAVLIN_SCREEN_CAPTURE=x11 or =portal overrides the choice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "contracts/desktop/window_server.h"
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
    // Where a recorded window is, in the terms of its pictures.
    std::shared_ptr<WindowServer> windows;
};

// With `windowId`, the portal is asked for a window rather than a monitor.
ScreenCapture chooseScreenCapture(std::optional<uint32_t> windowId = std::nullopt);

}  // namespace kavlin
