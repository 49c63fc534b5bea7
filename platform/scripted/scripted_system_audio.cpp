/*
 * Hands test-made samples to the receiver through the slot, then blocks on the receiver's queue so
 * a test can check results right after deliver returns.
 */
#include "platform/scripted/scripted_system_audio.h"

namespace kavlin::scripted {

void ScriptedSystemAudioStream::setReceiver(std::weak_ptr<SampleReceiver> receiver,
                                            std::shared_ptr<dispatch::SerialQueue> queue) {
    {
        std::lock_guard lock(mutex_);
        queue_ = queue;
    }
    // The queue is moved away here, so the copy for deliver has to be taken first.
    receiver_.set(std::move(receiver), std::move(queue));
}

void ScriptedSystemAudioStream::deliver(const SampleBuffer& sample) {
    receiver_.deliver(sample);
    // The pointer is copied under the lock and waited on outside it, so work on the queue may call
    // setReceiver without deadlocking.
    std::shared_ptr<dispatch::SerialQueue> queue;
    {
        std::lock_guard lock(mutex_);
        queue = queue_;
    }
    // The queue is serial: once this has run, so has the buffer.
    if (queue) queue->sync([] {});
}

void ScriptedSystemAudioStream::start(CaptureCompletion completion) {
    ++startCalls;
    // Runs inside start, on the caller's thread, with the call already counted.
    completion(startError);
}

std::shared_ptr<SystemAudioStream> ScriptedSystemAudioCapture::createStream(const SystemAudioSettings& settings) {
    auto stream = std::make_shared<ScriptedSystemAudioStream>(settings);
    streams.push_back(stream);
    return stream;
}

}  // namespace kavlin::scripted
