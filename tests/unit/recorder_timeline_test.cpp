// The recording timeline: pause and resume, shifted sample times, event times.
#include <gtest/gtest.h>

#include "tests/unit/support/recorder_harness.h"

namespace kavlin::testing {
namespace {

using scripted::TestClock;

// Checks how pausing bends a recorder's timeline, using a harness whose clock the tests advance by
// hand. The tests call resume, pause and finish, deliver frames through the scripted stream, then
// read the events, the writer's session, the appended frame times or the saved events file. Paused
// time counts neither in sample times nor in event times. After finish, waitForEnd has to come
// before the outcome is read.
TEST(RecorderTimeline, PauseAndResumeAreRefusedInTheWrongStates) {
    RecorderHarness h;
    h.recorder->pause();  // not started yet
    EXPECT_TRUE(h.eventTypes().empty());

    h.recorder->resume();
    h.stream->deliver(RecorderHarness::frameAt(h.clock->uptimeSeconds()));
    h.recorder->resume();  // already recording
    h.recorder->pause();
    h.recorder->pause();  // already paused
    h.recorder->resume();
    // Three of the six calls so far changed the state; a refused call leaves no event behind.
    EXPECT_EQ(h.eventTypes(), (std::vector<std::string>{"recordingResumed", "recordingPaused", "recordingResumed"}));
    auto events = h.events();
    // False marks the first start, true a return from a pause.
    EXPECT_EQ(events[0].fields["resumed"], false);
    EXPECT_EQ(events[2].fields["resumed"], true);

    h.recorder->finish(false);
    h.waitForEnd();
    h.recorder->pause();
    h.recorder->resume();
    EXPECT_EQ(h.eventTypes().back(), "recordingFinished");
}

TEST(RecorderTimeline, FirstResumeStartsTheWriterSessionAtThatMoment) {
    RecorderHarness h;
    h.clock->advance(3);
    MediaTime resumedAt = h.clock->hostTime();
    h.recorder->resume();
    ASSERT_TRUE(h.writer->sessionStart);
    EXPECT_EQ(*h.writer->sessionStart, resumedAt);
    EXPECT_EQ(h.writer->startWritingCalls, 1);
    h.recorder->pause();
    h.recorder->resume();
    // The second resume continues the session already open instead of starting the writer again.
    EXPECT_EQ(h.writer->startWritingCalls, 1);
}

// The pause runs from start + 1 to start + 3.5, so 2.5 seconds are taken off later frames: the one
// at start + 3.6 lands at start + 1.1.
TEST(RecorderTimeline, SamplesAfterAPauseAreShiftedByThePausedTime) {
    RecorderHarness h;
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    h.stream->deliver(RecorderHarness::frameAt(start + 0.5));
    h.clock->advance(1);
    h.recorder->pause();
    h.clock->advance(2.5);
    h.recorder->resume();
    h.stream->deliver(RecorderHarness::frameAt(start + 3.6));

    auto times = h.videoInput->appendedTimes();
    // One delivered frame makes two appends, because its pinned copy fills the gap between the
    // session start and its own time.
    ASSERT_EQ(times.size(), 3u);  // pinned copy, the first frame, the frame after the pause
    EXPECT_EQ(times[0], TestClock::hostTimeAt(start));
    EXPECT_EQ(times[1], TestClock::hostTimeAt(start + 0.5));
    EXPECT_NEAR(times[2].seconds(), start + 3.6 - 2.5, 1e-6);
    // The shifted frame continues the first second without a gap.
    EXPECT_GT(times[2], times[1]);
}

TEST(RecorderTimeline, EventTimeIsMillisecondsOfActiveRecording) {
    RecorderHarness h;
    EXPECT_FALSE(h.recorder->eventTimeMs());
    h.recorder->resume();
    EXPECT_EQ(*h.recorder->eventTimeMs(), 0);
    h.clock->advance(1.25);
    EXPECT_NEAR(*h.recorder->eventTimeMs(), 1250, 1e-6);
    h.recorder->pause();
    EXPECT_FALSE(h.recorder->eventTimeMs());
    h.clock->advance(10);
    h.recorder->resume();
    h.clock->advance(0.5);
    // 1250 ms before the pause plus 500 after it; the ten paused seconds are left out.
    EXPECT_NEAR(*h.recorder->eventTimeMs(), 1750, 1e-6);
}

TEST(RecorderTimeline, AppendsStopAtTheirCaps) {
    RecorderHarness h;
    for (size_t i = 0; i < kMaxCursorSamples + 3; ++i) h.recorder->appendCursor({double(i), 0.5, 0.5, "arrow"});
    for (size_t i = 0; i < kMaxInputEvents + 3; ++i)
        h.recorder->appendEvent({"click", "mouseDown", double(i), 0.5, 0.5, 1});
    h.recorder->finish(false);
    h.waitForEnd();
    auto document = h.readEventsFile();
    ASSERT_TRUE(document);
    ASSERT_EQ(document->cursor.size(), kMaxCursorSamples);
    ASSERT_EQ(document->events.size(), kMaxInputEvents);
    // The samples beyond the cap are refused and the earliest kept; dropping the oldest instead
    // would leave kMaxCursorSamples + 2 here.
    EXPECT_EQ(document->cursor.back().t, double(kMaxCursorSamples - 1));
    EXPECT_EQ(document->events.back().t, double(kMaxInputEvents - 1));
}

}  // namespace
}  // namespace kavlin::testing
