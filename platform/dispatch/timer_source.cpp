/*
 * Gives each timer a thread that sleeps until the due time and posts the handler to the serial
 * queue. Firing needs both schedule and resume, in either order. These two and cancel change state
 * under the mutex, then signal the thread to look again; cancel is final.
 */
#include "platform/dispatch/timer_source.h"

namespace dispatch {

std::shared_ptr<TimerSource> TimerSource::create(std::shared_ptr<SerialQueue> queue) {
    std::shared_ptr<TimerSource> timer(new TimerSource(std::move(queue)));
    timer->thread_ = spawnThread("timer", [raw = timer.get()] { raw->run(); });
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
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void TimerSource::schedule(Clock::time_point deadline, Clock::duration interval, Clock::duration leeway) {
    {
        std::lock_guard lock(mutex_);
        deadline_ = deadline;
        interval_ = interval;
        leeway_ = leeway;
        scheduled_ = true;
    }
    changed_.notify_all();
}

void TimerSource::resume() {
    {
        std::lock_guard lock(mutex_);
        resumed_ = true;
    }
    changed_.notify_all();
}

void TimerSource::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // A firing still queued then finds no handler and does nothing; one that has already
        // copied it still runs.
        handler_ = nullptr;
    }
    changed_.notify_all();
}

bool TimerSource::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void TimerSource::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return cancelled_ || (resumed_ && scheduled_); });
        if (cancelled_) return;
        Clock::time_point due = deadline_ + leeway_ / 2;
        // True means cancelled or moved to another due time, so the loop starts over; false means
        // the due time came.
        if (changed_.wait_until(lock, due, [&] { return cancelled_ || deadline_ + leeway_ / 2 != due; })) continue;
        // One firing at a time: a handler still queued is not doubled.
        if (!firing_ && handler_) {
            firing_ = true;
            queue_->async([this] {
                Work handler;
                {
                    std::lock_guard inner(mutex_);
                    handler = handler_;
                }
                if (handler) handler();
                std::lock_guard inner(mutex_);
                firing_ = false;
            });
        }
        if (interval_ > Clock::duration::zero()) {
            Clock::time_point now = Clock::now();
            // Missed periods collapse into one firing and the rhythm is kept: deadline 100,
            // interval 10 and now 135 give 140.
            do deadline_ += interval_;
            while (deadline_ <= now);
        } else {
            // A one-shot timer sleeps until schedule is called again.
            scheduled_ = false;
        }
    }
}

}  // namespace dispatch
