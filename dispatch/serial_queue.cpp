#include "dispatch/serial_queue.h"

#include "dispatch/owning_queue.h"

namespace dispatch {

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
    std::shared_ptr<SerialQueue> queue(new SerialQueue(std::move(label)));
    queue->worker_ = spawnThread(queue->label_, [work = queue->work_] { serve(work); });
    // Set before any job can be queued, so every job sees it.
    queue->thread_ = queue->worker_.get_id();
    return queue;
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(work_->mutex);
        work_->stopping = true;
    }
    work_->ready.notify_all();
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
}

void SerialQueue::async(Work work) {
    // Held until the notification is out: once the job is queued it may run,
    // and the queue go, before this thread gets to notify.
    std::shared_ptr<WorkList> list = work_;
    {
        std::lock_guard lock(list->mutex);
        list->pending.push_back(std::move(work));
    }
    list->ready.notify_one();
}

void SerialQueue::sync(const Work& work) {
    assertOffQueue(*this, "SerialQueue::sync");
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

bool SerialQueue::runOne(WorkList& work, std::unique_lock<std::mutex>& lock) {
    work.ready.wait(lock, [&] { return work.stopping || !work.pending.empty(); });
    if (work.pending.empty()) return false;
    {
        Work next = std::move(work.pending.front());
        work.pending.pop_front();
        lock.unlock();
        next();
        // The job goes out of scope here, before the lock is taken again: it
        // may hold the last reference to something that needs this queue, or
        // to the queue itself.
    }
    lock.lock();
    return true;
}

void SerialQueue::serve(const std::shared_ptr<WorkList>& work) {
    std::unique_lock lock(work->mutex);
    while (runOne(*work, lock)) {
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
    std::unique_lock lock(main.work_->mutex);
    for (;;) SerialQueue::runOne(*main.work_, lock);
}

void runTask(Work work) { spawnThread("task", std::move(work)).detach(); }

}  // namespace dispatch
