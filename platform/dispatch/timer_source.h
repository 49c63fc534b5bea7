#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch/serial_queue.h"

namespace dispatch {

// A repeating timer whose handler runs on a serial queue. The leeway lets the
// timer fire up to that much late; the thread sleeps until deadline + leeway/2
// at most, never spins.
class TimerSource {
public:
    static std::shared_ptr<TimerSource> create(std::shared_ptr<SerialQueue> queue);
    ~TimerSource();

    void setEventHandler(Work handler);
    void schedule(Clock::time_point deadline, Clock::duration interval, Clock::duration leeway);
    void resume();
    void cancel();
    bool isCancelled() const;

private:
    explicit TimerSource(std::shared_ptr<SerialQueue> queue) : queue_(std::move(queue)) {}
    void run();

    std::shared_ptr<SerialQueue> queue_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Work handler_;
    Clock::time_point deadline_{};
    Clock::duration interval_{};
    Clock::duration leeway_{};
    bool scheduled_ = false;
    bool resumed_ = false;
    bool cancelled_ = false;
    bool firing_ = false;
    std::thread thread_;
};

}  // namespace dispatch
