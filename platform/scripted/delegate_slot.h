// The delegate of a scripted capture output: held weakly, with the queue it
// is called on, as the real outputs keep theirs.
#pragma once

#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "contracts/media/sample_buffer.h"

namespace kavlin::scripted {

template <typename Delegate>
class DelegateSlot {
public:
    void set(std::weak_ptr<Delegate> delegate, std::shared_ptr<dispatch::SerialQueue> queue) {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
        queue_ = std::move(queue);
    }

    // Hands a buffer to the delegate on its queue and waits until it has been
    // handled; nothing happens before a delegate is set.
    void deliver(const SampleBuffer& sample) {
        std::weak_ptr<Delegate> delegate;
        std::shared_ptr<dispatch::SerialQueue> queue;
        {
            std::lock_guard lock(mutex_);
            delegate = delegate_;
            queue = queue_;
        }
        if (!queue) return;
        queue->sync([&] {
            if (auto strong = delegate.lock()) strong->sampleCaptured(sample);
        });
    }

    std::shared_ptr<dispatch::SerialQueue> queue() {
        std::lock_guard lock(mutex_);
        return queue_;
    }

private:
    std::mutex mutex_;
    std::weak_ptr<Delegate> delegate_;
    std::shared_ptr<dispatch::SerialQueue> queue_;
};

}  // namespace kavlin::scripted
