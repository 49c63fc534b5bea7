// Stopping and cancelling a recording.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/unit/support/recorder_harness.h"

namespace kavlin::testing {
namespace {

using scripted::TestClock;
namespace fs = std::filesystem;

// Drives a recorder through resume, frames, pauses and an ending on a scripted clock, stream and
// writer, then checks what is left: exit code or failure, session end, events and files.
// finish(false) ends and keeps the recording, finish(true) cancels it. The end depends on
// completions such as the stream's stop, so waitForEnd comes between finish and the checks. A
// failed movie ends with code 7 and sends no recordingFinished, while a failed events file leaves
// the run a success.
TEST(RecorderFinishing, StopWhilePausedEndsEveryWriterAtTheShiftedEndTime) {
    RecorderHarness h;
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    h.stream->deliver(RecorderHarness::frameAt(start + 4));
    h.clock->advance(10);
    h.recorder->pause();
    h.clock->advance(3);
    h.recorder->finish(false);
    h.waitForEnd();

    EXPECT_EQ(h.exitCode, 0);
    ASSERT_TRUE(h.writer->sessionEnd);
    // The clock runs 10 s while recording and 3 s in the pause. The stop comes at start + 13, and
    // taking off the open pause gives 13 - 3 = 10 s of session.
    EXPECT_NEAR((*h.writer->sessionEnd - *h.writer->sessionStart).seconds(), 10, 1e-6);
    // The last picture is repeated at the end time.
    auto times = h.videoInput->appendedTimes();
    // The copy pinned at the session start, the frame itself at start + 4, and the repeat at start
    // + 10.
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times.back(), *h.writer->sessionEnd);
    EXPECT_TRUE(h.videoInput->finished);
    EXPECT_EQ(h.eventTypes().back(), "recordingFinished");

    auto document = h.readEventsFile();
    ASSERT_TRUE(document);
    EXPECT_NEAR(document->durationMs, 10000, 1e-3);
    // durationMs is exactly the session's length whenever the writer started.
    EXPECT_EQ(document->durationMs, (*h.writer->sessionEnd - *h.writer->sessionStart).seconds() * 1000);
}

TEST(RecorderFinishing, LastFrameAtTheEndTimeIsNotRepeated) {
    RecorderHarness h;
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    h.clock->advance(2);
    h.stream->deliver(RecorderHarness::frameAt(start + 2));
    h.recorder->finish(false);
    h.waitForEnd();
    // The second time is the frame's own and equals the end time. A repeat there would append two
    // pictures with the same time, so only the copy at the start and the frame remain.
    EXPECT_EQ(h.videoInput->appendedTimes(),
              (std::vector<MediaTime>{TestClock::hostTimeAt(start), TestClock::hostTimeAt(start + 2)}));
}

TEST(RecorderFinishing, AnEventsFileThatCannotBeWrittenIsSaidBeforeTheMovieIsReported) {
    RecorderConfiguration configuration = RecorderHarness::defaultConfiguration();
    configuration.eventsFile = "/nonexistent-kavlin-folder/events.json";
    RecorderHarness h(configuration);
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    h.stream->deliver(RecorderHarness::frameAt(start));
    h.clock->advance(1);
    h.recorder->finish(false);
    h.waitForEnd();

    // The movie is kept and the run ends as a success; the host is told.
    EXPECT_EQ(h.exitCode, 0);
    EXPECT_EQ(h.writer->finishCalls, 1);
    // The order is part of the contract: a host that acts on recordingFinished has by then been
    // told that the events file is missing.
    EXPECT_EQ(h.eventTypes(), (std::vector<std::string>{"recordingResumed", "eventsFileFailed", "recordingFinished"}));
    std::string message = h.events()[1].fields["message"];
    EXPECT_EQ(message,
              "The events file \"/nonexistent-kavlin-folder/events.json\" was not written: cannot create a file in "
              "its folder: No such file or directory (errno 2)");
    // The host's event and the warning carry the same text, and the warning is given once.
    EXPECT_EQ(h.warnings(), std::vector<std::string>{message});
}

TEST(RecorderFinishing, StopBeforeAnyResumeWritesAnEmptyEventsFileAndNoMovie) {
    RecorderHarness h;
    h.recorder->finish(false);
    h.waitForEnd();
    // Without a resume there is no session to lose, so this is a success. A recording that was
    // resumed but got no picture ends with code 7 instead.
    EXPECT_EQ(h.exitCode, 0);
    EXPECT_TRUE(h.eventTypes().empty());
    EXPECT_EQ(h.writer->finishCalls, 0);
    auto document = h.readEventsFile();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->durationMs, 0);
    EXPECT_TRUE(document->cursor.empty());
    EXPECT_TRUE(document->events.empty());
}

TEST(RecorderFinishing, CancelRemovesEveryFileAndEmitsNothingButStats) {
    std::string folder = (fs::temp_directory_path() / "kavlin-cancel.XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so the paths below must be built after
    // this call.
    ASSERT_TRUE(mkdtemp(folder.data()));
    auto configuration = RecorderHarness::defaultConfiguration();
    configuration.outputFile = folder + "/movie.mov";
    configuration.eventsFile = folder + "/events.json";
    configuration.systemAudioFile = folder + "/system.m4a";
    configuration.cameraFile = folder + "/camera.mov";
    RecorderHarness h(configuration);
    // Files that an earlier stage of this recording could have left.
    for (const std::string& file : {configuration.outputFile, configuration.eventsFile, *configuration.systemAudioFile,
                                    *configuration.cameraFile})
        std::ofstream(file) << "x";

    h.recorder->resume();
    h.clock->advance(1);
    h.recorder->finish(true);
    h.waitForEnd();

    EXPECT_EQ(h.exitCode, 0);
    EXPECT_TRUE(h.writer->cancelled);
    // Looking at the folder as a whole, not at four names, also catches a stray extra file.
    EXPECT_TRUE(fs::is_empty(folder));
    auto types = h.eventTypes();
    // A cancel still closes the system audio path and reports its stats. They come last because no
    // recordingFinished follows.
    EXPECT_EQ(types.back(), "systemAudioStats");
    EXPECT_EQ(std::count(types.begin(), types.end(), "recordingFinished"), 0);
    fs::remove_all(folder);
}

TEST(RecorderFinishing, SystemAudioStatsWithoutAnyBufferReportMinus120) {
    auto configuration = RecorderHarness::defaultConfiguration();
    configuration.systemAudioFile = "/nonexistent/system.m4a";
    RecorderHarness h(configuration);
    h.recorder->resume();
    h.recorder->finish(false);
    h.waitForEnd();
    for (const EmittedEvent& event : h.events()) {
        if (event.type != "systemAudioStats") continue;
        // The logarithm of a zero peak would be minus infinity, which JSON cannot hold, so -120
        // stands for "no sound at all".
        EXPECT_EQ(event.fields, (EventFields{{"buffers", 0}, {"started", false}, {"peakDb", -120}}));
        return;
    }
    // Reached only when the loop found no stats event, since the first match returns.
    FAIL() << "no systemAudioStats";
}

TEST(RecorderFinishing, OnlyTheFirstFinishCounts) {
    RecorderHarness h;
    // Holding back the stream's stop completion keeps the recorder in the middle of finishing, so
    // the next two finish calls really overlap the first. Without it the recording might already
    // have ended before they came.
    h.stream->holdStopCompletion = true;
    h.recorder->resume();
    h.stream->deliver(RecorderHarness::frameAt(h.clock->uptimeSeconds()));
    h.recorder->finish(false);
    h.recorder->finish(true);  // a terminate while finishing
    h.recorder->finish(false);
    EXPECT_EQ(h.stream->stopCalls, 1);
    h.stream->completeStop();
    h.waitForEnd();
    EXPECT_EQ(h.exitCode, 0);
    // The cancel came second, so it must not turn the kept movie into a removed one.
    EXPECT_FALSE(h.writer->cancelled);
    EXPECT_EQ(h.eventTypes().back(), "recordingFinished");
}

TEST(RecorderFinishing, WriterFailureEndsWithCode7AndItsDescription) {
    struct Case {
        std::optional<Error> error;
        std::string message;
    };
    // An error from the writer passes its description on unchanged. A failure that brings no error
    // gets a fixed text, so the host still receives a message.
    for (const Case& c : {Case{Error{"FFmpeg", 28, "No space left on device"}, "No space left on device"},
                          Case{std::nullopt, "AVAssetWriter failed"}}) {
        RecorderHarness h;
        h.writer->failFinishingWith = c.error;
        // The two switches exclude each other: this one is set only for the case without an error.
        h.writer->failFinishingWithoutError = !c.error;
        h.recorder->resume();
        h.stream->deliver(RecorderHarness::frameAt(h.clock->uptimeSeconds()));
        h.recorder->finish(false);
        h.waitForEnd();
        ASSERT_TRUE(h.failure);
        EXPECT_EQ(*h.failure, std::make_pair(c.message, 7));
        auto types = h.eventTypes();
        EXPECT_EQ(std::count(types.begin(), types.end(), "recordingFinished"), 0);
    }
}

TEST(RecorderFinishing, AMovieWithoutAnyPictureIsAFailureAndIsRemoved) {
    RecorderHarness h;
    h.recorder->resume();
    // The session gets a length of 2 s but no frame, so there is no last picture to repeat at the
    // end either.
    h.clock->advance(2);
    h.recorder->finish(false);
    h.waitForEnd();
    ASSERT_TRUE(h.failure);
    EXPECT_EQ(h.failure->second, 7);
    EXPECT_NE(h.failure->first.find("no picture"), std::string::npos) << h.failure->first;
    // A movie with nothing in it is cancelled, not finished, and so goes the same way as one the
    // user threw away.
    EXPECT_TRUE(h.writer->cancelled);
    EXPECT_EQ(h.writer->finishCalls, 0);
    auto types = h.eventTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), "recordingFinished"), 0);
}

TEST(RecorderFinishing, AStartedRecordingWhoseWriterNeverStartedIsAFailure) {
    RecorderHarness h;
    // A refused start is tried again on later occasions, so the count is far higher than the
    // attempts this test can cause. With 1, the frame below would start the writer.
    h.writer->refuseStartWriting = 1000;
    h.writer->startError = Error{"FFmpeg", 2, "The movie cannot be created: No such file or directory"};
    h.recorder->resume();
    h.stream->deliver(RecorderHarness::frameAt(h.clock->uptimeSeconds()));
    h.recorder->finish(false);
    h.waitForEnd();
    ASSERT_TRUE(h.failure);
    // No picture was written here either, but the writer's own start error is the cause and takes
    // precedence over the "no picture" message.
    EXPECT_EQ(*h.failure, std::make_pair(std::string("The movie cannot be created: No such file or directory"), 7));
}

}  // namespace
}  // namespace kavlin::testing
