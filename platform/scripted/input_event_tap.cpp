/*
 * Passes events from a test's thread to the thread inside run(). deliver() queues an event and
 * waits on changed_; run() takes it, calls the callback and raises delivered_, which wakes the
 * waiter.
 */
#include "platform/scripted/input_event_tap.h"

#include <pthread.h>

namespace kavlin::scripted {

void ScriptedEventTap::enable() {
    std::unique_lock lock(mutex_);
    // Linux limits thread names to 15 characters plus the terminator.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    threadName_ = name;
    changed_.notify_all();
    changed_.wait_for(lock, kWaitLimit, [&] { return !enableHeld_; });
}

void ScriptedEventTap::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return invalidated_ || !pending_.empty(); });
        if (invalidated_) break;
        TapEvent event = pending_.front();
        pending_.pop_front();
        // Released so that other calls can take mutex_ while the callback runs.
        lock.unlock();
        {
            std::lock_guard delivery(deliveryLock_);
            // invalidated_ is written under both locks, so holding deliveryLock_ is enough to read
            // it here.
            if (!invalidated_) callback_(event);
        }
        lock.lock();
        ++delivered_;
        changed_.notify_all();
    }
    runEnded_ = true;
    changed_.notify_all();
}

void ScriptedEventTap::invalidate() {
    // Waits out a running callback. The callback itself must not call this: its thread already
    // holds deliveryLock_ and would deadlock.
    std::lock_guard delivery(deliveryLock_);
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    changed_.notify_all();
}

bool ScriptedEventTap::deliver(const TapEvent& event) {
    std::unique_lock lock(mutex_);
    if (invalidated_) return false;
    pending_.push_back(event);
    // Events are handled in order, so a count identifies them: after two earlier events this one
    // gets ticket 3 and is done once delivered_ reaches 3.
    uint64_t ticket = ++handedIn_;
    changed_.notify_all();
    changed_.wait_for(lock, kWaitLimit, [&] { return invalidated_ || delivered_ >= ticket; });
    return delivered_ >= ticket;
}

void ScriptedEventTap::holdEnable() {
    std::lock_guard lock(mutex_);
    enableHeld_ = true;
}

void ScriptedEventTap::releaseEnable() {
    std::lock_guard lock(mutex_);
    enableHeld_ = false;
    changed_.notify_all();
}

bool ScriptedEventTap::waitUntilRunEnded() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return runEnded_; });
}

std::string ScriptedEventTap::threadName() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWaitLimit, [&] { return !threadName_.empty(); });
    return threadName_;
}

std::shared_ptr<EventTap> ScriptedEventTapService::createListenOnlyTap(TapEventMask mask, EventTap::Callback callback) {
    ++requests;
    if (refused_) return nullptr;
    lastTap = std::make_shared<ScriptedEventTap>(mask, std::move(callback));
    if (onCreate) onCreate(*lastTap);
    return lastTap;
}

}  // namespace kavlin::scripted
