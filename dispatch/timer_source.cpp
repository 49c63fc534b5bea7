/*
 * A thread of the timer's own sleeps until a firing is due, then queues the handler on the serial
 * queue. The setters only change the shared schedule under its mutex and wake that thread. Nothing
 * fires until schedule() and resume() have both been called, in either order, and cancel() ends
 * the thread for good.
 */
#include "dispatch/timer_source.h"

namespace dispatch {

std::shared_ptr<TimerSource> TimerSource::create(std::shared_ptr<SerialQueue> queue) {
    std::shared_ptr<TimerSource> timer(new TimerSource());
    timer->thread_ = spawnThread("timer", [schedule = timer->schedule_, queue = std::move(queue)] {
        run(schedule, queue);
    });
    return timer;
}

TimerSource::~TimerSource() {
    cancel();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void TimerSource::setEventHandler(Work handler) {
    std::lock_guard lock(schedule_->mutex);
    schedule_->handler = std::move(handler);
}

void TimerSource::schedule(Clock::time_point deadline, Clock::duration interval, Clock::duration leeway) {
    {
        std::lock_guard lock(schedule_->mutex);
        schedule_->deadline = deadline;
        schedule_->interval = interval;
        schedule_->leeway = leeway;
        schedule_->scheduled = true;
    }
    schedule_->changed.notify_all();
}

void TimerSource::resume() {
    {
        std::lock_guard lock(schedule_->mutex);
        schedule_->resumed = true;
    }
    schedule_->changed.notify_all();
}

void TimerSource::cancel() {
    {
        std::lock_guard lock(schedule_->mutex);
        schedule_->cancelled = true;
        // A firing already queued then finds no handler; one that has already copied it still runs
        // it.
        schedule_->handler = nullptr;
    }
    schedule_->changed.notify_all();
}

bool TimerSource::isCancelled() const {
    std::lock_guard lock(schedule_->mutex);
    return schedule_->cancelled;
}

void TimerSource::run(const std::shared_ptr<Schedule>& schedule, const std::shared_ptr<SerialQueue>& queue) {
    Schedule& s = *schedule;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&] { return s.cancelled || (s.resumed && s.scheduled); });
        if (s.cancelled) return;
        Clock::time_point due = s.deadline + s.leeway / 2;
        // With a deadline at 100 ms and a leeway of 20 ms this sleeps until 110 ms; only cancel()
        // or a moved due time ends the wait early.
        if (s.changed.wait_until(lock, due, [&] { return s.cancelled || s.deadline + s.leeway / 2 != due; }))
            continue;
        // One firing at a time: a handler still queued is not doubled.
        if (!s.firing && s.handler) {
            s.firing = true;
            queue->async([schedule] {
                // Run from a copy and without the lock, so that the handler itself may call
                // schedule() or cancel().
                Work handler;
                {
                    std::lock_guard inner(schedule->mutex);
                    handler = schedule->handler;
                }
                if (handler) handler();
                std::lock_guard inner(schedule->mutex);
                schedule->firing = false;
            });
        }
        if (s.interval > Clock::duration::zero()) {
            Clock::time_point now = Clock::now();
            // Missed firings are dropped and the rhythm is kept: deadline 100, interval 30 and now
            // 175 give 190.
            do s.deadline += s.interval;
            while (s.deadline <= now);
        } else {
            s.scheduled = false;
        }
    }
}

}  // namespace dispatch
