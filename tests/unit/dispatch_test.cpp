// The dispatch primitives the recorder's threads are built on.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "platform/dispatch/dispatch.h"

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

}  // namespace
}  // namespace dispatch
