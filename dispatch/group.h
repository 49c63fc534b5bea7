// Wait groups: wait or be notified once every member has left.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "dispatch/serial_queue.h"

namespace dispatch {

class Group {
public:
    void enter();
    void leave();
    void wait();
    // Runs `work` on `queue` once the group is empty (at once if it is).
    void notify(SerialQueue& queue, Work work);

private:
    std::mutex mutex_;
    std::condition_variable empty_;
    int count_ = 0;
    std::deque<std::pair<SerialQueue*, Work>> waiters_;
};

}  // namespace dispatch
