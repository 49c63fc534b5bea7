/*
 * Answers a start within the call itself, with startError or with no error, and keeps each created
 * stream in a list where a test can reach it.
 */
#include "platform/scripted/scripted_system_audio.h"

namespace kavlin::scripted {

void ScriptedSystemAudioStream::start(CaptureCompletion completion) {
    ++startCalls;
    completion(startError);
}

std::shared_ptr<SystemAudioStream> ScriptedSystemAudioCapture::createStream(const SystemAudioSettings& settings) {
    auto stream = std::make_shared<ScriptedSystemAudioStream>(settings);
    streams.push_back(stream);
    return stream;
}

}  // namespace kavlin::scripted
