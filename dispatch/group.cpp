/*
 * Counts members under one mutex; the leave() that brings the count to zero wakes blocked threads
 * and hands stored jobs to their queues.
 */
#include "dispatch/group.h"

#include <stdexcept>

namespace dispatch {

void Group::enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void Group::leave() {
    std::deque<std::pair<SerialQueue*, Work>> ready;
    {
        std::lock_guard lock(mutex_);
        if (count_ == 0) throw std::logic_error("Group::leave without enter");
        if (--count_ > 0) return;
        ready.swap(waiters_);
        // Under the lock: a waiter may destroy the group once it sees it empty.
        empty_.notify_all();
    }
    // Only the local list is touched here, since a thread woken from wait() may already have
    // destroyed the group.
    for (auto& [queue, work] : ready) queue->async(std::move(work));
}

void Group::wait() {
    std::unique_lock lock(mutex_);
    empty_.wait(lock, [&] { return count_ == 0; });
}

void Group::notify(SerialQueue& queue, Work work) {
    {
        std::lock_guard lock(mutex_);
        if (count_ > 0) {
            waiters_.emplace_back(&queue, std::move(work));
            return;
        }
    }
    queue.async(std::move(work));
}

}  // namespace dispatch
