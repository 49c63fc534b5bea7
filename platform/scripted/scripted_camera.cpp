/*
 * Answers exposure questions from a queue the test fills, and opens sessions the test can inspect
 * afterwards. openSession takes a camera whether or not it is among the discovered ones.
 */
#include "platform/scripted/scripted_camera.h"

namespace kavlin::scripted {

bool ScriptedCameraDevice::isAdjustingExposure() {
    ++adjustingQuestions;
    if (adjustingAnswers.empty()) return false;
    bool answer = adjustingAnswers.front();
    adjustingAnswers.pop_front();
    return answer;
}

void ScriptedCameraDevice::addFormat(int width, int height, std::vector<double> maxFrameRates) {
    auto format = std::make_shared<CameraDeviceFormat>();
    format->width = width;
    format->height = height;
    // Each range starts at 1, so rates 30 and 60 give {1, 30} and {1, 60}.
    for (double rate : maxFrameRates) format->videoSupportedFrameRateRanges.push_back({1, rate});
    formatList.push_back(std::move(format));
}

std::vector<std::shared_ptr<CameraDevice>> ScriptedCameraDevices::devices() {
    return {discovered.begin(), discovered.end()};
}

std::shared_ptr<DeviceSession> ScriptedCameraDevices::openSession(const std::shared_ptr<CameraDevice>& device,
                                                                  Error& error) {
    // A refused opening is recorded in neither opened nor sessions, so entries at the same index
    // belong to the same call.
    if (inputError) {
        error = *inputError;
        return nullptr;
    }
    opened.push_back(device);
    auto session = std::make_shared<ScriptedDeviceSession>(device->deviceId(), kCameraPicturesWaiting);
    // Runs before the caller gets the session, so a startError set here already meets its first
    // start.
    if (configureSession) configureSession(*session);
    sessions.push_back(session);
    return session;
}

std::shared_ptr<ScriptedCameraDevice> ScriptedCameraDevices::add(const std::string& deviceId, const std::string& name) {
    auto device = std::make_shared<ScriptedCameraDevice>(deviceId, name);
    discovered.push_back(device);
    return device;
}

}  // namespace kavlin::scripted
