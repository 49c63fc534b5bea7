// Labelled serial queues, the main queue and its loop, one-off tasks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dispatch/thread.h"

namespace dispatch {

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
    // the queue's own thread would deadlock, as with any serial queue: that
    // is asserted (owning_queue.h).
    void sync(const Work& work);
    bool isCurrent() const;

    // The last reference may go on any thread, the queue's own too (a job
    // that held the last reference to the queue's owner): the worker then
    // finishes what is queued and ends on its own.
    ~SerialQueue();

private:
    friend SerialQueue& mainQueue();
    friend void runMain();
    friend class SignalWatcher;
    // What the worker thread works on. The worker holds it too, so that it
    // outlives a queue destroyed from inside one of its own jobs.
    struct WorkList {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<Work> pending;
        bool stopping = false;
    };
    explicit SerialQueue(std::string label) : label_(std::move(label)) {}
    static void serve(const std::shared_ptr<WorkList>& work);
    static bool runOne(WorkList& work, std::unique_lock<std::mutex>& lock);

    std::string label_;
    const std::shared_ptr<WorkList> work_ = std::make_shared<WorkList>();
    std::atomic<std::thread::id> thread_{};
    std::thread worker_;
};

// The queue served by runMain() on the main thread.
SerialQueue& mainQueue();
// Serves the main queue forever (the process ends with exit).
[[noreturn]] void runMain();

// Runs `work` once on a fresh worker thread, without waiting for it.
void runTask(Work work);

}  // namespace dispatch
