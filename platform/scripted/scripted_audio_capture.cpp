#include "platform/scripted/scripted_audio_capture.h"

namespace kavlin::scripted {

bool ScriptedCaptureSession::canAddInput(const CaptureDeviceInput&) { return !refusesInput && !input; }

void ScriptedCaptureSession::addInput(std::shared_ptr<CaptureDeviceInput> added) { input = std::move(added); }

bool ScriptedCaptureSession::canAddOutput(const AudioDataOutput&) { return !refusesOutput && !output; }

void ScriptedCaptureSession::addOutput(std::shared_ptr<AudioDataOutput> added) {
    output = std::static_pointer_cast<ScriptedAudioDataOutput>(std::move(added));
}

std::optional<Error> ScriptedCaptureSession::startRunning() {
    if (startError) return startError;
    running = true;
    return std::nullopt;
}

void ScriptedCaptureSession::stopRunning() {
    running = false;
    ++stopCalls;
}

std::shared_ptr<CaptureDeviceInput> ScriptedAudioCaptureDevices::createInput(const CaptureDevice& device,
                                                                             Error& error) {
    if (inputError) {
        error = *inputError;
        return nullptr;
    }
    return std::make_shared<ScriptedDeviceInput>(device);
}

std::shared_ptr<CaptureSession> ScriptedAudioCaptureDevices::createSession() {
    auto session = std::make_shared<ScriptedCaptureSession>();
    if (createSessionHook) createSessionHook(*session);
    sessions.push_back(session);
    return session;
}

std::shared_ptr<AudioDataOutput> ScriptedAudioCaptureDevices::createAudioDataOutput() {
    return std::make_shared<ScriptedAudioDataOutput>();
}

}  // namespace kavlin::scripted
