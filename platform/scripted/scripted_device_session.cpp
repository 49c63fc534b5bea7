/*
 * Passes the receiver and its queue on to the slot, and keeps a reference to the queue so that
 * drain can wait for the samples already queued there.
 */
#include "platform/scripted/scripted_device_session.h"

namespace kavlin::scripted {

void ScriptedDeviceSession::setReceiver(std::weak_ptr<SampleReceiver> receiver,
                                        std::shared_ptr<dispatch::SerialQueue> queue) {
    {
        std::lock_guard lock(mutex_);
        queue_ = queue;
    }
    // The member took a copy above because this call moves the queue away.
    receiver_.set(std::move(receiver), std::move(queue));
}

std::optional<Error> ScriptedDeviceSession::start() {
    ++startCalls;
    // A refused start still counts in startCalls but leaves running as it was.
    if (startError) return startError;
    running = true;
    return std::nullopt;
}

void ScriptedDeviceSession::stop() {
    ++stopCalls;
    running = false;
}

void ScriptedDeviceSession::drain() {
    // The queue is serial: once this has run, so has every sample queued
    // before it.
    if (std::shared_ptr<dispatch::SerialQueue> receiverQueue = queue()) receiverQueue->sync([] {});
}

std::shared_ptr<dispatch::SerialQueue> ScriptedDeviceSession::queue() {
    std::lock_guard lock(mutex_);
    return queue_;
}

}  // namespace kavlin::scripted
