/*
 * Turns a code into an Error with a fixed message, under one domain for both enums. The number
 * alone therefore does not identify a failure: 20 is CannotCreateSystemAudioTrack in one overload
 * and CameraNotFound in the other.
 */
#include "recorder/media/preparation_error.h"

namespace kavlin {

Error preparationError(PreparationErrorCode code) {
    // Stays empty for a value that has no case.
    const char* message = "";
    switch (code) {
    case PreparationErrorCode::MicrophoneNotFound: message = "Microphone not found"; break;
    case PreparationErrorCode::CannotCreateSystemAudioTrack: message = "Cannot create system audio track"; break;
    case PreparationErrorCode::NoSystemAudioStream: message = "No system audio stream"; break;
    }
    return Error{kRecorderErrorDomain, static_cast<long>(code), message};
}

Error preparationError(CameraErrorCode code) {
    const char* message = "";
    switch (code) {
    case CameraErrorCode::CameraNotFound: message = "Camera not found"; break;
    case CameraErrorCode::CannotWriteCamera: message = "Cannot write camera"; break;
    }
    return Error{kRecorderErrorDomain, static_cast<long>(code), message};
}

}  // namespace kavlin
