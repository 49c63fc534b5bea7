// A capture's receiver as every source keeps it: held weakly, with the queue
// it is called on. Samples are queued for it in the order they are handed in.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "contracts/media/sample_receiver.h"
#include "dispatch/dispatch.h"

namespace kavlin {

class ReceiverSlot {
public:
    // With `mostWaiting`, a sample is dropped while that many still wait for
    // the receiver: one that is behind gets fresh samples, not old ones.
    explicit ReceiverSlot(std::optional<int> mostWaiting = std::nullopt) : mostWaiting_(mostWaiting) {}

    void set(std::weak_ptr<SampleReceiver> receiver, std::shared_ptr<dispatch::SerialQueue> queue);
    // Queues the sample for the receiver; nothing happens before one is set.
    void deliver(SampleBuffer sample);

private:
    const std::optional<int> mostWaiting_;
    std::mutex mutex_;
    std::weak_ptr<SampleReceiver> receiver_;
    std::shared_ptr<dispatch::SerialQueue> queue_;
    const std::shared_ptr<std::atomic<int>> waiting_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace kavlin
