// Which screen frames reach the movie, and where the first one is pinned.
#include <gtest/gtest.h>

#include "tests/unit/support/recorder_harness.h"

namespace kavlin::testing {
namespace {

using scripted::TestClock;

// Delivers frames with chosen times through the scripted stream and compares the times at which
// pictures are appended to the movie. The session starts at the resume, and the first picture is
// pinned there; later ones keep their own time less the paused time. Of the pictures that come
// before the start or in a pause, the newest is held and shown at the next resume. Refusals by the
// input or the writer are scripted to show that a later frame makes up for them.
struct FirstFrameCase {
    const char* name;
    double firstFrameOffset;  // seconds after the resume
    // The times of the expected appends, in order, also in seconds after the resume.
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
    // Expected times go through hostTimeAt as the frames' times do, so they can be compared
    // exactly, without a tolerance.
    for (double offset : c.expectedOffsets) expected.push_back(TestClock::hostTimeAt(start + offset));
    EXPECT_EQ(h.videoInput->appendedTimes(), expected);
}

// The case's name becomes part of the test's name, so it may hold only letters, digits and
// underscores and must be unique in this list.
INSTANTIATE_TEST_SUITE_P(
    Recorder, FirstFramePinning,
    ::testing::Values(FirstFrameCase{"later", 0.040, {0, 0.040}},  // a copy at the start, then the frame itself
                      FirstFrameCase{"equal", 0, {0}},             // one append
                      FirstFrameCase{"earlier", -0.010, {0}}),     // only the copy at the start
    [](const auto& info) { return info.param.name; });

TEST(RecorderScreenVideo, ANewerFrameWithAnEarlierTimeFollowsTheLastPictureAtOnce) {
    // Frames arrive in the order they were grabbed: one stamped before the
    // last picture is still newer than it and must not be lost.
    RecorderHarness h;
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    h.stream->deliver(RecorderHarness::frameAt(start + 0.1));
    h.stream->deliver(RecorderHarness::frameAt(start - 0.2));
    h.stream->deliver(RecorderHarness::frameAt(start + 0.2));
    // Times in the track must rise, so the frame stamped start - 0.2 is placed 1 ms after the last
    // picture, which is 60 ticks at a scale of 60000. It lands at start + 0.101, before the next
    // frame at start + 0.2.
    EXPECT_EQ(h.videoInput->appendedTimes(),
              (std::vector<MediaTime>{TestClock::hostTimeAt(start), TestClock::hostTimeAt(start + 0.1),
                                      TestClock::hostTimeAt(start + 0.1) + MediaTime::fromSeconds(0.001, 60000),
                                      TestClock::hostTimeAt(start + 0.2)}));
}

TEST(RecorderScreenVideo, TheNewestPictureBeforeTheStartIsTheFirstFrame) {
    RecorderHarness h;
    double start = h.clock->uptimeSeconds();
    SampleBuffer older = RecorderHarness::frameAt(start - 2);
    SampleBuffer newest = RecorderHarness::frameAt(start - 1);
    h.stream->deliver(older);
    h.stream->deliver(newest);
    // Pictures that come before the resume are held and must not start the writer, or the session
    // would begin too early.
    EXPECT_EQ(h.writer->startWritingCalls, 0);
    EXPECT_TRUE(h.videoInput->appended.empty());

    h.recorder->resume();
    // The resume alone writes the held picture, without waiting for a new frame. A screen that
    // doesn't change would otherwise leave the movie without a picture.
    ASSERT_EQ(h.videoInput->appended.size(), 1u);
    EXPECT_EQ(h.videoInput->appended[0].presentationTime(), TestClock::hostTimeAt(start));
    // The pixels are shared with the held picture, not copied.
    EXPECT_EQ(h.videoInput->appended[0].imageBuffer(), newest.imageBuffer());

    h.stream->deliver(RecorderHarness::frameAt(start + 0.5));
    // The pin is used up by the held picture, so this frame is appended once, at its own time.
    EXPECT_EQ(h.videoInput->appendedTimes(),
              (std::vector<MediaTime>{TestClock::hostTimeAt(start), TestClock::hostTimeAt(start + 0.5)}));
}

TEST(RecorderScreenVideo, ThePictureThatArrivedWhilePausedIsShownFromTheResume) {
    RecorderHarness h;
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    h.stream->deliver(RecorderHarness::frameAt(start + 0.5));
    h.clock->advance(1);
    h.recorder->pause();
    h.stream->deliver(RecorderHarness::frameAt(start + 1.5));
    SampleBuffer newest = RecorderHarness::frameAt(start + 2);
    h.stream->deliver(newest);
    h.clock->advance(2);
    h.recorder->resume();  // at start + 3, which is start + 1 on the shifted timeline

    auto times = h.videoInput->appendedTimes();
    // The copy at the start, the frame at start + 0.5 and the held picture. The frame stamped
    // start + 1.5 was replaced by the newer one and never appears.
    ASSERT_EQ(times.size(), 3u);
    // The pause is subtracted at a scale of 60000, so that the expected time compares exactly
    // equal to the recorder's.
    EXPECT_EQ(times[2], TestClock::hostTimeAt(start + 3) - MediaTime::fromSeconds(2, 60000));
    EXPECT_EQ(h.videoInput->appended[2].imageBuffer(), newest.imageBuffer());

    // Shown once: a later resume without a new picture adds nothing.
    h.recorder->pause();
    h.recorder->resume();
    EXPECT_EQ(h.videoInput->appended.size(), 3u);
}

TEST(RecorderScreenVideo, BusyInputForTheFirstFrameLetsTheNextFrameBeFirst) {
    RecorderHarness h;
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    // One scripted answer covers one question: the input is busy for the next frame and ready
    // again after that.
    h.videoInput->readyAnswers = {false};
    h.stream->deliver(RecorderHarness::frameAt(start + 0.1));
    EXPECT_TRUE(h.videoInput->appended.empty());
    h.stream->deliver(RecorderHarness::frameAt(start + 0.2));
    // The pin is not spent by the refused frame. The next one takes it over and is appended twice,
    // so the track still begins at the session start.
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
    // Neither buffer carries a picture, and they differ only in the flag. Nothing at all may be
    // appended for them, not even the copy at the start.
    EXPECT_TRUE(h.videoInput->appended.empty());
}

TEST(RecorderScreenVideo, RefusedWriterStartIsRetriedByLaterFrames) {
    RecorderHarness h;
    h.writer->refuseStartWriting = 1;
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    // The resume made the first attempt and it was refused, so there is no session yet.
    EXPECT_FALSE(h.writer->sessionStart);
    h.stream->deliver(RecorderHarness::frameAt(start + 0.1));
    ASSERT_TRUE(h.writer->sessionStart);
    // The session starts at the resume and not at the frame that brought the retry, so the 0.1 s
    // of delay are not lost from the timeline.
    EXPECT_EQ(*h.writer->sessionStart, TestClock::hostTimeAt(start));
    EXPECT_EQ(h.writer->startWritingCalls, 2);
}

}  // namespace
}  // namespace kavlin::testing
