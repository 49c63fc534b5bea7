/*
 * Holds one tap block and calls it with the buffers a test delivers.
 */
#include "platform/scripted/scripted_audio_engine.h"

namespace kavlin::scripted {

void ScriptedAudioEngine::installTap(screenrec::TapBlock block) {
    std::lock_guard lock(mutex_);
    tap_ = std::move(block);
}

void ScriptedAudioEngine::removeTap() {
    std::lock_guard lock(mutex_);
    tap_ = nullptr;
}

std::optional<Error> ScriptedAudioEngine::start() {
    running = !startError;
    return startError;
}

void ScriptedAudioEngine::stop() {
    ++stopCalls;
    running = false;
}

void ScriptedAudioEngine::deliver(const screenrec::PcmBuffer& buffer, screenrec::AudioTimeStamp time) {
    screenrec::TapBlock tap;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the call happens outside the lock: a tap may then remove itself, and a
        // copy taken just before removeTap() can still run after it.
        tap = tap_;
    }
    if (tap) tap(buffer, time);
}

}  // namespace kavlin::scripted
