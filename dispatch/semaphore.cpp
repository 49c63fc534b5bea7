#include "dispatch/semaphore.h"

namespace dispatch {

// The waiter may destroy the semaphore as soon as it sees the count (one on
// its stack, say), so the notification is made while the lock keeps it
// waiting.
void Semaphore::signal() {
    std::lock_guard lock(mutex_);
    ++count_;
    available_.notify_one();
}

void Semaphore::wait() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [&] { return count_ > 0; });
    --count_;
}

bool Semaphore::waitFor(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!available_.wait_for(lock, timeout, [&] { return count_ > 0; })) return false;
    --count_;
    return true;
}

}  // namespace dispatch
