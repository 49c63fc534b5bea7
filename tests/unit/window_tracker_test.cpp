// The window tracker against a scripted window server, on its real timer.
#include <pthread.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "platform/scripted/scripted_window_server.h"
#include "recorder/input/window_tracker.h"

namespace kavlin {
namespace {

using namespace std::chrono_literals;

// Lets the test wait for the tracker's queries instead of sleeping.
class ObservedWindowServer final : public WindowServer {
public:
    // Gets the answer first and then records who asked, under the lock that the waiting test uses.
    // The thread's name and id are taken here because only the asking thread can report them as
    // its own.
    std::optional<Rect> windowBounds(uint32_t number) override {
        std::optional<Rect> bounds = windows.windowBounds(number);
        // Linux limits thread names to 16 bytes with the terminator; "kavlin.recorder" has 15
        // characters and just fits.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mutex_);
        ++queries_;
        threadName_ = name;
        askingThreads_.insert(std::this_thread::get_id());
        changed_.notify_all();
        return bounds;
    }
    std::vector<WindowInfo> onScreenWindows() override { return windows.onScreenWindows(); }
    std::vector<WindowInfo> stackedWindows() override { return windows.stackedWindows(); }

    // Waits until `more` further queries have been answered. Ticks run one
    // after another, so once a query is answered the tick before it has
    // stored its frame.
    bool waitForQueries(int more) {
        std::unique_lock lock(mutex_);
        // The target counts from the moment of the call, so earlier queries don't help to reach
        // it. If it isn't reached within 5 seconds the result is false, and the test fails instead
        // of hanging.
        int target = queries_ + more;
        return changed_.wait_for(lock, 5s, [&] { return queries_ >= target; });
    }
    int queries() {
        std::lock_guard lock(mutex_);
        return queries_;
    }
    std::string threadName() {
        std::lock_guard lock(mutex_);
        return threadName_;
    }
    // Looks through all threads seen so far, not just the latest, because a timer tick may ask
    // between frameNow() and this check.
    bool askedFrom(std::thread::id thread) {
        std::lock_guard lock(mutex_);
        return askingThreads_.contains(thread);
    }

    scripted::ScriptedWindowServer windows;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int queries_ = 0;
    std::string threadName_;
    std::set<std::thread::id> askingThreads_;
};

constexpr uint32_t kWindow = 77;
constexpr Rect kInitial{10, 20, 300, 200};

class WindowTrackerTest : public ::testing::Test {
protected:
    // The server's window starts with the same number and frame as the tracker. The server is
    // declared before the tracker, so it is destroyed after it and outlives its ticks.
    void SetUp() override { server.windows.setWindows({WindowInfo{kWindow, 1, "app", "w", kInitial, 0, true}}); }
    ObservedWindowServer server;
    WindowTracker tracker{kWindow, kInitial};
};

TEST_F(WindowTrackerTest, FollowsAMovingWindowOnItsOwnQueue) {
    // Moving the window before the start shows that neither the constructor nor start() fetches
    // the frame at once: kInitial stays until a tick.
    server.windows.moveWindow(kWindow, Rect{500, 400, 300, 200});
    EXPECT_EQ(tracker.currentFrame(), kInitial);
    tracker.start(server);
    EXPECT_EQ(tracker.currentFrame(), kInitial) << "the first tick comes 50 ms after the start";

    // One query would not be enough, since the count rises inside windowBounds, before the tracker
    // has received the answer.
    ASSERT_TRUE(server.waitForQueries(2));
    EXPECT_EQ(tracker.currentFrame(), (Rect{500, 400, 300, 200}));
    EXPECT_EQ(server.threadName(), "kavlin.recorder") << "ticks run on the tracker's queue";

    server.windows.moveWindow(kWindow, Rect{-40, 0, 640, 480});
    ASSERT_TRUE(server.waitForQueries(2));
    EXPECT_EQ(tracker.currentFrame(), (Rect{-40, 0, 640, 480}));
}

TEST_F(WindowTrackerTest, KeepsTheLastUsableFrame) {
    tracker.start(server);
    server.windows.moveWindow(kWindow, Rect{1, 2, 3, 4});
    ASSERT_TRUE(server.waitForQueries(2));
    ASSERT_EQ(tracker.currentFrame(), (Rect{1, 2, 3, 4}));

    // Zero width, a height below 1, NaN and negative sizes. NaN needs its own case because every
    // ordered comparison with it is false, so a test such as `width < 1` would let it pass. The
    // origin differs from the kept frame, so a wrongly stored one would show.
    const Rect unusable[] = {{9, 9, 0, 100}, {9, 9, 100, 0.5}, {9, 9, std::nan(""), 100}, {9, 9, -5, -5}};
    for (Rect bounds : unusable) {
        server.windows.moveWindow(kWindow, bounds);
        ASSERT_TRUE(server.waitForQueries(2));
        EXPECT_EQ(tracker.currentFrame(), (Rect{1, 2, 3, 4}));
    }
    server.windows.moveWindow(kWindow, Rect{9, 9, 1, 1});
    ASSERT_TRUE(server.waitForQueries(2));
    EXPECT_EQ(tracker.currentFrame(), (Rect{9, 9, 1, 1})) << "1 by 1 is usable";

    server.windows.removeWindow(kWindow);
    // This wait also shows that the ticks go on asking after the window is gone.
    ASSERT_TRUE(server.waitForQueries(2));
    EXPECT_EQ(tracker.currentFrame(), (Rect{9, 9, 1, 1})) << "a closed window keeps its last frame";
}

TEST_F(WindowTrackerTest, FrameNowAsksOnTheCallersThreadOnlyWhileStarted) {
    const Rect moved{500, 400, 300, 200};
    server.windows.moveWindow(kWindow, moved);
    EXPECT_EQ(tracker.frameNow(), kInitial) << "before the start there is no one to ask";
    EXPECT_EQ(server.queries(), 0);

    tracker.start(server);
    // The new frame is returned by this very call, without waiting for a tick.
    EXPECT_EQ(tracker.frameNow(), moved);
    EXPECT_TRUE(server.askedFrom(std::this_thread::get_id()));
    EXPECT_EQ(tracker.currentFrame(), moved) << "the answer is kept for the pointer's positions too";
    server.windows.moveWindow(kWindow, Rect{1, 2, 0, 0});
    EXPECT_EQ(tracker.frameNow(), moved) << "an unusable frame is not taken";

    tracker.stop();
    // Counted after stop(), so earlier ticks are part of the baseline and only a later query could
    // raise it.
    const int after = server.queries();
    server.windows.moveWindow(kWindow, Rect{7, 7, 70, 70});
    EXPECT_EQ(tracker.frameNow(), moved);
    EXPECT_EQ(server.queries(), after) << "a stopped tracker asked the server";
}

TEST_F(WindowTrackerTest, StopEndsTheTicksAndCanBeRepeated) {
    // Stopping before any start must do no harm and must not prevent the start that follows.
    tracker.stop();
    tracker.start(server);
    ASSERT_TRUE(server.waitForQueries(1));
    tracker.stop();
    // Taken right after stop(), so the test also requires that no tick is still on its way to the
    // server when stop() returns.
    int after = server.queries();
    tracker.stop();
    // A negative claim about a real timer needs a few of its intervals.
    std::this_thread::sleep_for(4 * WindowTracker::kInterval);
    EXPECT_EQ(server.queries(), after);
}

TEST_F(WindowTrackerTest, RestartingLeavesOneTimer) {
    tracker.start(server);
    tracker.start(server);
    // Waits for the first query so that the delay after the start isn't part of the measured time.
    ASSERT_TRUE(server.waitForQueries(1));
    auto begin = std::chrono::steady_clock::now();
    // At 50 ms per tick, six more queries from one timer take about 300 ms, and from two about 150
    // ms. The bound of 4 intervals, 200 ms, lies between them.
    ASSERT_TRUE(server.waitForQueries(6));
    // Two timers would answer twice as often: six queries in under 3.5
    // intervals.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 4 * WindowTracker::kInterval);
}

}  // namespace
}  // namespace kavlin
