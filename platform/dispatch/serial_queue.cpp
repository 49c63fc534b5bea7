#include "platform/dispatch/serial_queue.h"

namespace dispatch {

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
    std::shared_ptr<SerialQueue> queue(new SerialQueue(std::move(label)));
    queue->worker_ = spawnThread(queue->label_, [raw = queue.get()] { raw->serve(); });
    return queue;
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
}

void SerialQueue::async(Work work) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }
    ready_.notify_one();
}

void SerialQueue::sync(const Work& work) {
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

bool SerialQueue::isCurrent() const { return thread_ == std::this_thread::get_id(); }

bool SerialQueue::runOne(std::unique_lock<std::mutex>& lock) {
    ready_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return false;
    {
        Work work = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        work();
        // The work goes out of scope here, before the lock is taken again: it
        // may hold the last reference to something that needs this queue.
    }
    lock.lock();
    return true;
}

void SerialQueue::serve() {
    thread_ = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    while (runOne(lock)) {
    }
}

namespace {

// Static initialisation runs on the process's main thread, the one that will
// serve the main queue.
const std::thread::id processMainThread = std::this_thread::get_id();

}  // namespace

SerialQueue& mainQueue() {
    // Never destroyed: the process ends with exit while this queue may still
    // hold work.
    static SerialQueue* main = [] {
        auto* queue = new SerialQueue("main");
        queue->thread_ = processMainThread;
        return queue;
    }();
    return *main;
}

void runMain() {
    SerialQueue& main = mainQueue();
    std::unique_lock lock(main.mutex_);
    for (;;) main.runOne(lock);
}

void runTask(Work work) { spawnThread("task", std::move(work)).detach(); }

}  // namespace dispatch
