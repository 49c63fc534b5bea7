// The errors of X11 screen capture, in one domain.
#pragma once

#include <string>

#include "contracts/media/error.h"

namespace kavlin::x11 {

enum class CaptureErrorCode : long { DisplayUnavailable = 1, SetupFailed = 2, WrongState = 3, WrongOutput = 4 };

inline Error captureError(CaptureErrorCode code, std::string description) {
    return Error{"X11ScreenCapture", static_cast<long>(code), std::move(description)};
}

}  // namespace kavlin::x11
