// The errors of X11 screen capture, in one domain.
#pragma once

#include <string>

#include "platform/capture/screen_capture_stream.h"

namespace kavlin::x11 {

constexpr const char* kCaptureErrorDomain = "X11ScreenCapture";

inline Error captureError(CaptureErrorCode code, std::string description) {
    return Error{kCaptureErrorDomain, static_cast<long>(code), std::move(description)};
}

}  // namespace kavlin::x11
