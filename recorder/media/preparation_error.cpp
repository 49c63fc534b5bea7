#include "recorder/media/preparation_error.h"

namespace kavlin {

Error preparationError(PreparationErrorCode code) {
    const char* message = "";
    switch (code) {
        case PreparationErrorCode::MicrophoneUnavailable: message = "Microphone capture is not available"; break;
        case PreparationErrorCode::NoSystemAudioStream: message = "No system audio stream"; break;
        case PreparationErrorCode::CameraUnavailable: message = "Camera capture is not available"; break;
    }
    return Error{kRecorderErrorDomain, static_cast<long>(code), message};
}

}  // namespace kavlin
