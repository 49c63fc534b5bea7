// A small dispatch library: the main queue and its loop, labelled serial
// queues, wait groups, counting semaphores, timer sources and signal sources.
//
// Every thread this library starts has the process-control signals blocked,
// so those signals reach only the main thread (default action) until a
// SignalSource takes them over.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace dispatch {

using Work = std::function<void()>;
using Clock = std::chrono::steady_clock;

// Starts a thread with the process-control signals blocked. The thread is
// named after `label`, cut to the 15 bytes the kernel keeps.
std::thread spawnThread(const std::string& label, Work body);

class SerialQueue;
SerialQueue& mainQueue();
[[noreturn]] void runMain();

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
public:
    // A queue with its own worker thread, named after the label.
    static std::shared_ptr<SerialQueue> create(std::string label);

    const std::string& label() const { return label_; }

    void async(Work work);
    // Runs `work` on the queue and returns when it has run. Calling it from
    // the queue's own thread deadlocks, as with any serial queue.
    void sync(const Work& work);
    bool isCurrent() const;

    ~SerialQueue();

private:
    friend SerialQueue& mainQueue();
    friend void runMain();
    friend class SignalWatcher;
    explicit SerialQueue(std::string label) : label_(std::move(label)) {}
    void serve();
    bool runOne(std::unique_lock<std::mutex>& lock);

    std::string label_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Work> pending_;
    bool stopping_ = false;
    std::atomic<std::thread::id> thread_{};
    std::thread worker_;
};

// The queue served by runMain() on the main thread.
SerialQueue& mainQueue();
// Serves the main queue forever (the process ends with exit).
[[noreturn]] void runMain();

// Runs `work` once on a fresh worker thread, without waiting for it.
void runTask(Work work);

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

// Delivers one signal as an event on the main queue. Creating it takes the
// signal away from its default action for the whole process.
class SignalSource {
public:
    static std::shared_ptr<SignalSource> create(int signalNumber);

    int signalNumber() const { return signalNumber_; }
    void setEventHandler(Work handler);
    void resume();

private:
    friend class SignalWatcher;
    explicit SignalSource(int signalNumber) : signalNumber_(signalNumber) {}
    void deliver();

    int signalNumber_;
    std::mutex mutex_;
    Work handler_;
    bool resumed_ = false;
    int pendingBeforeResume_ = 0;
};

}  // namespace dispatch
