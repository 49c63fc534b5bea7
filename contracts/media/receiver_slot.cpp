/*
 * Passes samples on to the receiver's queue, counting those not yet handled so that new ones can
 * be dropped at the limit.
 */
#include "contracts/media/receiver_slot.h"

namespace kavlin {

void ReceiverSlot::set(std::weak_ptr<SampleReceiver> receiver, std::shared_ptr<dispatch::SerialQueue> queue) {
    std::lock_guard lock(mutex_);
    receiver_ = std::move(receiver);
    queue_ = std::move(queue);
}

void ReceiverSlot::deliver(SampleBuffer sample) {
    // Copied under the lock, so that queueing runs without it.
    std::weak_ptr<SampleReceiver> receiver;
    std::shared_ptr<dispatch::SerialQueue> queue;
    {
        std::lock_guard lock(mutex_);
        receiver = receiver_;
        queue = queue_;
    }
    if (!queue) return;
    if (mostWaiting_ && waiting_->load() >= *mostWaiting_) return;
    waiting_->fetch_add(1);
    // The block shares the counter, so it can still run after the slot is gone.
    queue->async([receiver, sample = std::move(sample), waiting = waiting_] {
        if (auto strong = receiver.lock()) strong->sampleCaptured(sample);
        waiting->fetch_sub(1);
    });
}

}  // namespace kavlin
