// Errors the recorder's own media paths raise while preparing.
#pragma once

#include "contracts/media/error.h"

namespace kavlin {

inline constexpr const char* kRecorderErrorDomain = "KavlinRecorder";

enum class PreparationErrorCode : long {
    MicrophoneNotFound = 10,
    CannotCreateSystemAudioTrack = 20,
    NoSystemAudioStream = 21,
};

// The camera path's own failures; the codes overlap the system-audio path's,
// the event that carries the message tells which path failed.
enum class CameraErrorCode : long {
    CameraNotFound = 20,
    CannotWriteCamera = 23,
};

Error preparationError(PreparationErrorCode code);
Error preparationError(CameraErrorCode code);

}  // namespace kavlin
