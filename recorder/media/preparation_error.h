// Errors the recorder's own media paths raise while preparing.
#pragma once

#include "recorder/media/platform/error.h"

namespace kavlin {

inline constexpr const char* kRecorderErrorDomain = "KavlinRecorder";

enum class PreparationErrorCode : long {
    MicrophoneUnavailable = 13,
    NoSystemAudioStream = 21,
    CameraUnavailable = 24,
};

Error preparationError(PreparationErrorCode code);

}  // namespace kavlin
