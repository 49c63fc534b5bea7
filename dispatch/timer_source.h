#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "dispatch/serial_queue.h"

namespace dispatch {

// A repeating timer whose handler runs on a serial queue. The leeway lets the
// timer fire up to that much late; the thread sleeps until deadline + leeway/2
// at most, never spins.
class TimerSource {
public:
    static std::shared_ptr<TimerSource> create(std::shared_ptr<SerialQueue> queue);
    // A firing already queued when the timer goes runs no handler.
    ~TimerSource();

    void setEventHandler(Work handler);
    void schedule(Clock::time_point deadline, Clock::duration interval, Clock::duration leeway);
    void resume();
    void cancel();
    bool isCancelled() const;

private:
    // Shared by the timer, its thread and each queued firing, so that neither
    // of the last two reads a timer that is gone.
    struct Schedule {
        std::mutex mutex;
        std::condition_variable changed;
        Work handler;
        Clock::time_point deadline{};
        Clock::duration interval{};
        Clock::duration leeway{};
        bool scheduled = false;
        bool resumed = false;
        bool cancelled = false;
        bool firing = false;
    };
    TimerSource() = default;
    static void run(const std::shared_ptr<Schedule>& schedule, const std::shared_ptr<SerialQueue>& queue);

    const std::shared_ptr<Schedule> schedule_ = std::make_shared<Schedule>();
    std::thread thread_;
};

}  // namespace dispatch
