/*
 * Opens and records a scripted session per request, or fails with inputError while that is set.
 */
#include "platform/scripted/scripted_audio_capture.h"

namespace kavlin::scripted {

std::shared_ptr<DeviceSession> ScriptedAudioCaptureDevices::openSession(const CaptureDevice& device, Error& error) {
    if (inputError) {
        error = *inputError;
        return nullptr;
    }
    auto session = std::make_shared<ScriptedDeviceSession>(device.deviceId);
    // Runs before the caller gets the session, so a hook can still script its start.
    if (createSessionHook) createSessionHook(*session);
    sessions.push_back(session);
    return session;
}

}  // namespace kavlin::scripted
