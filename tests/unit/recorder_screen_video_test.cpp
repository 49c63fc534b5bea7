// Which screen frames reach the movie, and where the first one is pinned.
#include <gtest/gtest.h>

#include "tests/unit/support/recorder_harness.h"

namespace kavlin::testing {
namespace {

using scripted::TestClock;

struct FirstFrameCase {
    const char* name;
    double firstFrameOffset;  // seconds after the resume
    std::vector<double> expectedOffsets;
};

class FirstFramePinning : public ::testing::TestWithParam<FirstFrameCase> {};

TEST_P(FirstFramePinning, TrackBeginsExactlyAtTheSessionStart) {
    const FirstFrameCase& c = GetParam();
    RecorderHarness h;
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    h.stream->deliver(RecorderHarness::frameAt(start + c.firstFrameOffset));
    std::vector<MediaTime> expected;
    for (double offset : c.expectedOffsets) expected.push_back(TestClock::hostTimeAt(start + offset));
    EXPECT_EQ(h.videoInput->appendedTimes(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, FirstFramePinning,
    ::testing::Values(FirstFrameCase{"later", 0.040, {0, 0.040}},   // a copy at the start, then the frame itself
                      FirstFrameCase{"equal", 0, {0}},              // one append
                      FirstFrameCase{"earlier", -0.010, {0}}),      // only the copy at the start
    [](const auto& info) { return info.param.name; });

TEST(RecorderScreenVideo, LaterFramesBeforeTheSessionStartAreDropped) {
    RecorderHarness h;
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    h.stream->deliver(RecorderHarness::frameAt(start + 0.1));
    h.stream->deliver(RecorderHarness::frameAt(start - 0.2));
    h.stream->deliver(RecorderHarness::frameAt(start));
    h.stream->deliver(RecorderHarness::frameAt(start + 0.2));
    EXPECT_EQ(h.videoInput->appendedTimes(),
              (std::vector<MediaTime>{TestClock::hostTimeAt(start), TestClock::hostTimeAt(start + 0.1),
                                      TestClock::hostTimeAt(start + 0.2)}));
}

TEST(RecorderScreenVideo, FramesBeforeTheFirstResumeNeverReachTheWriter) {
    RecorderHarness h;
    double start = h.clock->uptimeSeconds();
    h.stream->deliver(RecorderHarness::frameAt(start));
    EXPECT_TRUE(h.videoInput->appended.empty());
    EXPECT_EQ(h.writer->startWritingCalls, 0);
}

TEST(RecorderScreenVideo, BusyInputForTheFirstFrameLetsTheNextFrameBeFirst) {
    RecorderHarness h;
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    h.videoInput->readyAnswers = {false};
    h.stream->deliver(RecorderHarness::frameAt(start + 0.1));
    EXPECT_TRUE(h.videoInput->appended.empty());
    h.stream->deliver(RecorderHarness::frameAt(start + 0.2));
    EXPECT_EQ(h.videoInput->appendedTimes(),
              (std::vector<MediaTime>{TestClock::hostTimeAt(start), TestClock::hostTimeAt(start + 0.2)}));
}

TEST(RecorderScreenVideo, BuffersWithoutAPictureOrNotReadyAreDropped) {
    RecorderHarness h;
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    SampleTiming timing{MediaTime::invalid(), TestClock::hostTimeAt(start + 0.1), MediaTime::invalid()};
    h.stream->deliver(SampleBuffer::empty(timing, true));
    h.stream->deliver(SampleBuffer::empty(timing, false));
    EXPECT_TRUE(h.videoInput->appended.empty());
}

TEST(RecorderScreenVideo, RefusedWriterStartIsRetriedByLaterFrames) {
    RecorderHarness h;
    h.writer->refuseStartWriting = 1;
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    EXPECT_FALSE(h.writer->sessionStart);
    h.stream->deliver(RecorderHarness::frameAt(start + 0.1));
    ASSERT_TRUE(h.writer->sessionStart);
    EXPECT_EQ(*h.writer->sessionStart, TestClock::hostTimeAt(start));
    EXPECT_EQ(h.writer->startWritingCalls, 2);
}

}  // namespace
}  // namespace kavlin::testing
