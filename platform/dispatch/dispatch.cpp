/*
 * Serial queues, groups, semaphores, timers and signal sources are built here on threads, mutexes
 * and condition variables. A serial queue runs its work in order on one thread; the main queue has
 * no worker and moves when the main thread calls runMain. Timer and signal threads run no handlers
 * themselves: they post them to a queue, so a handler never overlaps other work there. The threads
 * started here go through spawnThread, which keeps control signals away from them.
 */
#include "platform/dispatch/dispatch.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>
#include <stdexcept>

namespace dispatch {

namespace {

// The signals that control a process from outside. Worker threads never take
// them, so until a SignalSource exists they reach the main thread and have
// their default effect there.
sigset_t controlSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGTSTP, SIGCONT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) sigaddset(&set, s);
    return set;
}

void nameThisThread(const std::string& label) {
    // Linux allows 16 bytes for a thread name with its closing zero and refuses a longer one, so
    // the label is cut to 15.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
}

}  // namespace

std::thread spawnThread(const std::string& label, Work body) {
    sigset_t blocked = controlSignals();
    sigset_t previous;
    // A new thread inherits its creator's signal mask. Blocking before it exists leaves no moment
    // in which it could take a control signal; the caller's own mask is put back afterwards.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    std::thread thread([label, body = std::move(body)] {
        nameThisThread(label);
        body();
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

// ---- SerialQueue ----------------------------------------------------------

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
    std::shared_ptr<SerialQueue> queue(new SerialQueue(std::move(label)));
    // The worker gets a plain pointer. A shared one would keep the queue alive from its own
    // thread, and the destructor that ends the thread would not run.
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

// Must not be called from this queue's own thread: the posted work could not start before the
// current piece returns, so the wait would never end.
void SerialQueue::sync(const Work& work) {
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        // Notified with the lock still held. The waiter owns these locals and may destroy them as
        // soon as it sees done.
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

bool SerialQueue::isCurrent() const { return thread_ == std::this_thread::get_id(); }

// Takes the lock held and returns with it held, but lets it go while the work runs, so the work
// can post to this same queue.
bool SerialQueue::runOne(std::unique_lock<std::mutex>& lock) {
    ready_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    // A stopping queue is drained first: with two pieces waiting, two calls return true and the
    // third returns false.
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
        // No serve loop sets this for the main queue. Setting it here makes isCurrent hold on the
        // main thread even before runMain.
        queue->thread_ = processMainThread;
        return queue;
    }();
    return *main;
}

void runMain() {
    SerialQueue& main = mainQueue();
    std::unique_lock lock(main.mutex_);
    // The main queue is never told to stop, so the result is not needed and the loop has no end.
    for (;;) main.runOne(lock);
}

// Each task has its own detached thread, and nothing waits for it.
void runTask(Work work) { spawnThread("task", std::move(work)).detach(); }

// ---- Group ----------------------------------------------------------------

void Group::enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void Group::leave() {
    std::deque<std::pair<SerialQueue*, Work>> ready;
    {
        std::lock_guard lock(mutex_);
        if (count_ == 0) throw std::logic_error("Group::leave without enter");
        if (--count_ > 0) return;
        // The swap empties the list, so a waiter is posted once. Posting after the lock is
        // released lets that work use the group again.
        ready.swap(waiters_);
    }
    empty_.notify_all();
    for (auto& [queue, work] : ready) queue->async(std::move(work));
}

void Group::wait() {
    std::unique_lock lock(mutex_);
    empty_.wait(lock, [&] { return count_ == 0; });
}

// An empty group posts the work at once. Otherwise it keeps a plain pointer to the queue, which
// must live until the last leave.
void Group::notify(SerialQueue& queue, Work work) {
    {
        // Counting and adding happen under one lock; otherwise the last leave could slip between
        // them and the work would never be posted.
        std::lock_guard lock(mutex_);
        if (count_ > 0) {
            waiters_.emplace_back(&queue, std::move(work));
            return;
        }
    }
    queue.async(std::move(work));
}

// ---- Semaphore ------------------------------------------------------------

void Semaphore::signal() {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    available_.notify_one();
}

void Semaphore::wait() {
    std::unique_lock lock(mutex_);
    // The count is tested again after each wake-up, since another waiter may have taken it first.
    available_.wait(lock, [&] { return count_ > 0; });
    --count_;
}

bool Semaphore::waitFor(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    // The count is tested before any waiting, so a zero timeout works as a try. A timeout takes
    // nothing from the count.
    if (!available_.wait_for(lock, timeout, [&] { return count_ > 0; })) return false;
    --count_;
    return true;
}

// ---- TimerSource ----------------------------------------------------------

std::shared_ptr<TimerSource> TimerSource::create(std::shared_ptr<SerialQueue> queue) {
    std::shared_ptr<TimerSource> timer(new TimerSource(std::move(queue)));
    timer->thread_ = spawnThread("timer", [raw = timer.get()] { raw->run(); });
    return timer;
}

TimerSource::~TimerSource() {
    // Cancelling comes first, or the join would wait for a loop that has no reason to end.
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
    // Wakes run, which may be sleeping towards the old deadline and has to work out the new one.
    changed_.notify_all();
}

void TimerSource::resume() {
    {
        std::lock_guard lock(mutex_);
        resumed_ = true;
    }
    changed_.notify_all();
}

// Final for the timer's thread, which returns from run. Clearing the handler lets a firing already
// in the queue come to nothing.
void TimerSource::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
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
        // Aims at the middle of the leeway: a deadline of 100 ms with 10 ms of leeway is due at
        // 105 ms.
        Clock::time_point due = deadline_ + leeway_ / 2;
        // True means cancelled or rescheduled before the due moment, so the loop starts over;
        // false means the time has come.
        if (changed_.wait_until(lock, due, [&] { return cancelled_ || deadline_ + leeway_ / 2 != due; })) continue;
        // One firing at a time: a handler still queued is not doubled.
        if (!firing_ && handler_) {
            // Stays set until the handler has returned, so ticks that fall due in the meantime are
            // skipped rather than saved up.
            firing_ = true;
            queue_->async([this] {
                Work handler;
                {
                    // Copied under the lock and called without it, so the handler can call
                    // schedule or cancel, which take the same mutex.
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
            // Skips deadlines already past without shifting the rhythm: deadline 100, interval 10
            // and now 125 give 130.
            do deadline_ += interval_;
            while (deadline_ <= now);
        } else {
            // A timer without an interval fires once, then waits for another schedule.
            scheduled_ = false;
        }
    }
}

// ---- SignalSource -----------------------------------------------------------

// One thread reads every watched signal from a signalfd and hands it to its
// source. Watched signals are blocked on the main thread (the only thread that
// had them open), so they never take their default action again.
class SignalWatcher {
public:
    static SignalWatcher& shared() {
        // Never deleted, because its detached thread uses it until the process ends.
        static SignalWatcher* watcher = new SignalWatcher();
        return *watcher;
    }

    void watch(const std::shared_ptr<SignalSource>& source) {
        int number = source->signalNumber();
        std::lock_guard lock(mutex_);
        // Entries are never removed, so a watched source lives as long as the process. deliver
        // relies on this when it posts a plain pointer.
        sources_[number].push_back(source);
        sigaddset(&watched_, number);
        blockOnMainThread(number);
        sigset_t self;
        sigemptyset(&self);
        sigaddset(&self, number);
        // The calling thread may be neither the main thread nor one from spawnThread, so it blocks
        // the signal for itself too. An unblocked thread could take the signal before the
        // descriptor reports it.
        pthread_sigmask(SIG_BLOCK, &self, nullptr);
        // Given an existing descriptor, signalfd replaces its mask in place, so the reading thread
        // goes on with the same fd_.
        if (signalfd(fd_, &watched_, SFD_CLOEXEC) < 0) std::abort();
    }

private:
    SignalWatcher() {
        sigemptyset(&watched_);
        fd_ = signalfd(-1, &watched_, SFD_CLOEXEC);
        if (fd_ < 0) std::abort();
        spawnThread("signals", [this] { run(); }).detach();
    }

    static void blockOnMainThread(int number) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, number);
        SerialQueue& main = mainQueue();
        if (main.isCurrent()) {
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            return;
        }
        // Waits, if need be, until the main thread serves its queue: until
        // then it still takes the signal's default action.
        main.sync([set] { pthread_sigmask(SIG_BLOCK, &set, nullptr); });
    }

    void run() {
        for (;;) {
            signalfd_siginfo info;
            ssize_t n = read(fd_, &info, sizeof info);
            if (n != static_cast<ssize_t>(sizeof info)) {
                if (n < 0 && errno == EINTR) continue;
                continue;
            }
            std::vector<std::shared_ptr<SignalSource>> targets;
            {
                std::lock_guard lock(mutex_);
                auto found = sources_.find(static_cast<int>(info.ssi_signo));
                // Copied so that the sources are called without the watcher's lock.
                if (found != sources_.end()) targets = found->second;
            }
            for (auto& source : targets) source->deliver();
        }
    }

    std::mutex mutex_;
    sigset_t watched_;
    int fd_ = -1;
    std::map<int, std::vector<std::shared_ptr<SignalSource>>> sources_;
};

std::shared_ptr<SignalSource> SignalSource::create(int signalNumber) {
    std::shared_ptr<SignalSource> source(new SignalSource(signalNumber));
    SignalWatcher::shared().watch(source);
    return source;
}

void SignalSource::setEventHandler(Work handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void SignalSource::resume() {
    int pending;
    {
        std::lock_guard lock(mutex_);
        resumed_ = true;
        // Signals that came before resume were counted: three early ones give three deliveries
        // now. The count is taken under the lock, but deliver runs after it because it locks the
        // same mutex.
        pending = pendingBeforeResume_;
        pendingBeforeResume_ = 0;
    }
    for (int i = 0; i < pending; ++i) deliver();
}

void SignalSource::deliver() {
    {
        std::lock_guard lock(mutex_);
        if (!resumed_) {
            ++pendingBeforeResume_;
            return;
        }
    }
    // The handler is looked up when the block runs, so one replaced while the signal waited in the
    // main queue is not called.
    mainQueue().async([self = this] {
        Work handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->handler_;
        }
        if (handler) handler();
    });
}

}  // namespace dispatch
