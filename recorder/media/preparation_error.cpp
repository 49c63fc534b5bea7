/*
 * Turns a typed preparation failure into an Error made of the recorder's domain, the enum's own
 * number as the code and a fixed message.
 */
#include "recorder/media/preparation_error.h"

#include "recorder/host_protocol.h"

namespace kavlin {

Error preparationError(PreparationErrorCode code) {
    // The empty default keeps the pointer valid for a value that matches no case.
    const char* message = "";
    switch (code) {
    case PreparationErrorCode::MicrophoneNotFound: message = failure::kMicrophoneNotFound; break;
    case PreparationErrorCode::CannotCreateSystemAudioTrack: message = failure::kCannotCreateSystemAudioTrack; break;
    case PreparationErrorCode::NoSystemAudioStream: message = failure::kNoSystemAudioStream; break;
    }
    return Error{kRecorderErrorDomain, static_cast<long>(code), message};
}

// CameraNotFound and CannotCreateSystemAudioTrack both give code 20 in the same domain, so the
// code alone can't separate them.
Error preparationError(CameraErrorCode code) {
    const char* message = "";
    switch (code) {
    case CameraErrorCode::CameraNotFound: message = failure::kCameraNotFound; break;
    case CameraErrorCode::CannotWriteCamera: message = failure::kCannotWriteCamera; break;
    }
    return Error{kRecorderErrorDomain, static_cast<long>(code), message};
}

}  // namespace kavlin
