// The dispatch primitives the recorder's threads are built on.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "dispatch/dispatch.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkInOrderOnOneNamedThread) {
    auto queue = SerialQueue::create("kavlin.recorder.media");
    std::vector<int> order;
    std::string name;
    for (int i = 0; i < 100; ++i) queue->async([&order, i] { order.push_back(i); });
    queue->sync([&] {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        EXPECT_TRUE(queue->isCurrent());
    });
    EXPECT_EQ(order.size(), 100u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(name, "kavlin.recorder");  // cut to the 15 bytes the kernel keeps
    EXPECT_FALSE(queue->isCurrent());
}

// A receiver whose owner lets go while the receiver's queue is still handing
// it a sample: the last reference to the queue then goes on the queue's own
// thread, which must finish the work queued after it and end cleanly (a
// queue that went on serving itself after that read freed memory).
TEST(SerialQueue, MayBeReleasedFromOneOfItsOwnJobs) {
    auto queue = SerialQueue::create("released");
    Semaphore holding;
    Semaphore release;
    std::atomic<int> ranAfter{0};
    Semaphore done;
    queue->async([keep = queue, &holding, &release]() mutable {
        holding.signal();
        release.wait();
        keep.reset();
    });
    for (int i = 0; i < 3; ++i) queue->async([&ranAfter] { ++ranAfter; });
    queue->async([&done] { done.signal(); });
    ASSERT_TRUE(holding.waitFor(5s)) << "the first job never ran";
    queue.reset();  // the job now holds the last reference
    release.signal();
    ASSERT_TRUE(done.waitFor(5s)) << "the work queued after the release never ran";
    EXPECT_EQ(ranAfter.load(), 3);
}

TEST(Group, NotifiesOnceEveryMemberLeft) {
    auto queue = SerialQueue::create("group");
    Group group;
    Semaphore notified;
    std::atomic<int> left{0};
    for (int i = 0; i < 3; ++i) group.enter();
    group.notify(*queue, [&] {
        EXPECT_EQ(left.load(), 3);
        notified.signal();
    });
    for (int i = 0; i < 3; ++i) {
        std::thread([&] {
            ++left;
            group.leave();
        }).detach();
    }
    // Once notified, the group is empty and wait() returns at once.
    ASSERT_TRUE(notified.waitFor(5s)) << "the group never notified";
    group.wait();
}

TEST(Semaphore, CountsAndTimesOut) {
    Semaphore semaphore(1);
    EXPECT_TRUE(semaphore.waitFor(0ms));
    EXPECT_FALSE(semaphore.waitFor(20ms));
    semaphore.signal();
    semaphore.signal();
    semaphore.wait();
    EXPECT_TRUE(semaphore.waitFor(0ms));
}

TEST(TimerSource, RepeatsOnItsQueueUntilCancelled) {
    auto queue = SerialQueue::create("kavlin.recorder.window");
    auto timer = TimerSource::create(queue);
    std::atomic<int> fired{0};
    Semaphore thrice;
    timer->setEventHandler([&] {
        EXPECT_TRUE(queue->isCurrent());
        if (++fired == 3) thrice.signal();
    });
    timer->schedule(Clock::now(), 10ms, 1ms);
    timer->resume();
    ASSERT_TRUE(thrice.waitFor(5s));
    timer->cancel();
    queue->sync([] {});  // a firing already queued has run
    int after = fired;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fired.load(), after);
    EXPECT_TRUE(timer->isCancelled());
}

// A firing waits on the queue behind other work while its timer goes: it
// must run no handler and read nothing of the timer.
TEST(TimerSource, AFiringQueuedWhenTheTimerGoesRunsNothing) {
    auto queue = SerialQueue::create("timer.gone");
    Semaphore busy;
    Semaphore release;
    queue->async([&] {
        busy.signal();
        release.wait();
    });
    ASSERT_TRUE(busy.waitFor(5s));
    std::atomic<int> fired{0};
    auto timer = TimerSource::create(queue);
    timer->setEventHandler([&fired] { ++fired; });
    timer->schedule(Clock::now(), 1ms, 0ms);
    timer->resume();
    std::this_thread::sleep_for(20ms);  // lets the timer queue a firing behind the busy job
    timer.reset();
    release.signal();
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 0) << "a handler ran for a timer that was gone";
}

TEST(SpawnThread, BlocksTheControlSignals) {
    bool blocked = false;
    spawnThread("probe", [&] {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        blocked = sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) && sigismember(&mask, SIGTSTP) &&
                  sigismember(&mask, SIGCONT);
    }).join();
    EXPECT_TRUE(blocked);
}

}  // namespace
}  // namespace dispatch

namespace dispatch {
namespace {

[[noreturn]] void serveASignalOnTheMainQueue() {
    auto source = SignalSource::create(SIGUSR1);
    std::thread::id mainThread = std::this_thread::get_id();
    source->setEventHandler([mainThread] { std::_Exit(std::this_thread::get_id() == mainThread ? 42 : 1); });
    source->resume();
    kill(getpid(), SIGUSR1);  // to the process, as a host sends it
    runMain();
}

TEST(SignalSourceDeathTest, DeliversTheSignalAsAnEventOnTheMainQueue) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(serveASignalOnTheMainQueue(), ::testing::ExitedWithCode(42), "");
}

bool aThreadIsNamed(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name) return true;
    }
    return false;
}

// Waits up to 10 s for a thread of that name to be there or not.
bool waitUntilThreadIs(const std::string& name, bool present) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (aThreadIsNamed(name) == present) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Puts a descriptor that cannot be read in place of the watcher's signalfd
// and exits with 0 once the watcher's thread has ended; 2 when it never
// started, 1 when it still runs after 10 s.
[[noreturn]] void makeTheSignalDescriptorUnreadable() {
    auto source = SignalSource::create(SIGUSR2);
    source->resume();
    if (!waitUntilThreadIs("signals", true)) std::_Exit(2);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(fd.path(), error) == "anon_inode:[signalfd]")
            dup2(open("/dev/null", O_WRONLY), std::stoi(fd.path().filename()));
    }
    // Ends a read that is under way; the next one fails.
    kill(getpid(), SIGUSR2);
    std::_Exit(waitUntilThreadIs("signals", false) ? 0 : 1);
}

TEST(SignalSourceDeathTest, AnUnreadableDescriptorEndsTheWatcherWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(makeTheSignalDescriptorUnreadable(), ::testing::ExitedWithCode(0),
                "Signals can no longer be received: Bad file descriptor");
}

// A call off the queue that owns it, and a wait for a queue from that very
// queue, stop the process and say where; a call in its place goes on.
TEST(OwningQueueDeathTest, ACallInTheWrongPlaceStopsTheProcessAndSaysWhere) {
#ifndef KAVLIN_QUEUE_ASSERTIONS
    FAIL() << "the tests were built without the owning-queue assertions (KAVLIN_QUEUE_ASSERTIONS=OFF)";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = SerialQueue::create("kavlin.test.owner");
    EXPECT_DEATH(assertOnQueue(*queue, "Track::append"),
                 "Track::append ran on the thread \"[^\"]*\", but it belongs to the queue \"kavlin.test.owner\"");
    EXPECT_DEATH(queue->sync([&] { queue->sync([] {}); }),
                 "SerialQueue::sync ran on the thread \"kavlin.test.own\", but it waits for the queue "
                 "\"kavlin.test.owner\", its own");
    EXPECT_DEATH(std::thread([] { assertOnQueue(mainQueue(), "Timeline::pause"); }).join(),
                 "Timeline::pause ran on the thread \"[^\"]*\", but it belongs to the queue \"main\"");
    EXPECT_DEATH(std::thread([] { assertOnThread(std::thread::id(), "kavlin.tap", "Input::receive"); }).join(),
                 "Input::receive ran on the thread \"[^\"]*\", but it belongs to the thread \"kavlin.tap\"");

    bool ran = false;
    queue->sync([&] {
        assertOnQueue(*queue, "Track::append");
        ran = true;
    });
    assertOnQueue(mainQueue(), "Timeline::pause");
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace dispatch
