// A microphone engine whose buffers the test hands over.
#pragma once

#include <mutex>
#include <optional>

#include "contracts/media/audio_engine.h"

namespace kavlin::scripted {

class ScriptedAudioEngine final : public screenrec::AudioEngine {
public:
    void installTap(screenrec::TapBlock block) override;
    void removeTap() override;
    std::optional<Error> start() override;
    void stop() override;

    // Hands one buffer to the tap, if one is installed, on the caller's thread.
    void deliver(const screenrec::PcmBuffer& buffer, screenrec::AudioTimeStamp time);

    std::optional<Error> startError;
    bool running = false;
    int stopCalls = 0;

private:
    std::mutex mutex_;
    screenrec::TapBlock tap_;
};

}  // namespace kavlin::scripted
