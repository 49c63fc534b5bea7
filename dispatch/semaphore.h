// Counting semaphores.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dispatch {

class Semaphore {
public:
    explicit Semaphore(long initial = 0) : count_(initial) {}
    void signal();
    void wait();
    // False when the timeout passed first.
    bool waitFor(std::chrono::nanoseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable available_;
    long count_;
};

}  // namespace dispatch
