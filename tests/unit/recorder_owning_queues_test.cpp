// The recording's objects each belong to one queue: an entry point called
// anywhere else stops the process and names itself and its queue, instead of
// racing on the state that queue owns.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/scripted/cursor_service.h"
#include "platform/scripted/input_event_tap.h"
#include "platform/scripted/input_pointer.h"
#include "recorder/input/input_recorder.h"
#include "tests/unit/support/recorder_harness.h"

namespace kavlin::testing {
namespace {

using scripted::ScriptedWriterInput;

// Each call builds a new timeline over a clock of its own, so no case sees a pause or a resume
// made by another.
std::shared_ptr<RecordingTimeline> timeline() {
    return std::make_shared<RecordingTimeline>(std::make_shared<scripted::TestClock>());
}

std::shared_ptr<ScriptedWriterInput> audioInput() {
    return std::make_shared<ScriptedWriterInput>(MediaType::Audio, AudioOutputSettings{});
}

// Calls on a fresh thread and joins it before returning, so what the call captured by reference
// outlives it. If the call comes back, the join does too, and the surrounding death test fails
// because nothing died.
void offTheMainQueue(const std::function<void()>& call) { std::thread(call).join(); }

// EXPECT_DEATH runs each call in a child process, so the stop ends the child while this test goes
// on to the next case.
TEST(RecorderOwningQueuesDeathTest, AnEntryPointCalledOffItsQueueStopsTheProcess) {
#ifndef KAVLIN_QUEUE_ASSERTIONS
    // FAIL returns from the test at once. Without the assertions the calls below would run on
    // through state they do not own, and every case would fail for the same reason.
    FAIL() << "the tests were built without the owning-queue assertions (KAVLIN_QUEUE_ASSERTIONS=OFF)";
#endif
    // This style starts the test binary anew for each death test instead of merely forking, so a
    // child inherits no lock held by another thread. The child runs the test again from its start
    // up to its own case, so the lines before the loop must do the same each time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One picture serves all four tracks, even the two for sound: what the cases expect is the
    // queue check, whatever the buffer holds.
    const SampleBuffer frame = RecorderHarness::frameAt(1);
    struct Case {
        const char* name;
        std::function<void()> call;
        // A regular expression searched for in what the child wrote to standard error. The
        // thread's name is left open by [^\"]*, while the method and the queue must match
        // literally.
        const char* message;
    };
    const Case cases[] = {
        {"a screen frame off the media queue",
         [&] {
             // Built inside the call, thus in the child. The test's own thread is not the media
             // queue, so calling directly is enough; the main-queue cases below need a second
             // thread.
             ScreenTrack track(
                 std::make_shared<scripted::ScriptedCaptureStream>(ContentFilter{}, StreamConfiguration{}),
                 std::make_shared<scripted::ScriptedMovieWriter>("/nowhere.mov", FileType::QuickTimeMovie),
                 std::make_shared<ScriptedWriterInput>(MediaType::Video, VideoOutputSettings{}), "/nowhere.mov",
                 timeline());
             track.append(frame);
         },
         "ScreenTrack::append ran on the thread \"[^\"]*\", but it belongs to the queue \"kavlin.recorder.media\""},
        {"a microphone buffer off the microphone queue",
         [&] {
             MicrophoneTrack track(std::make_shared<scripted::ScriptedAudioCaptureDevices>(), std::nullopt,
                                   audioInput(), timeline(), std::make_shared<scripted::TestClock>());
             // The case enters through sampleCaptured, but the expected message names append: that
             // is where the check sits. The camera case is the same, while the system-audio track
             // checks in sampleCaptured itself.
             track.sampleCaptured(frame);
         },
         "MicrophoneTrack::append ran on the thread \"[^\"]*\", but it belongs to the queue "
         "\"kavlin.recorder.microphone\""},
        {"a camera picture off the camera queue",
         [&] {
             CameraTrack track({std::make_shared<scripted::ScriptedCameraDevices>(),
                                std::make_shared<scripted::ScriptedMovieWriting>(),
                                std::make_shared<scripted::TestClock>(), [](const std::string&, const EventFields&) {}},
                               std::nullopt, "/nowhere.mov", timeline());
             track.sampleCaptured(frame);
         },
         "CameraTrack::append ran on the thread \"[^\"]*\", but it belongs to the queue \"kavlin.recorder.camera\""},
        {"a system-audio buffer off the system-audio queue",
         [&] {
             SystemAudioTrack track(
                 std::make_shared<scripted::ScriptedSystemAudioStream>(),
                 std::make_shared<scripted::ScriptedMovieWriting>(), "/nowhere.m4a",
                 [](const std::string&, const EventFields&) {}, timeline());
             track.sampleCaptured(frame);
         },
         "SystemAudioTrack::sampleCaptured ran on the thread \"[^\"]*\", but it belongs to the queue "
         "\"kavlin.recorder.system\""},
        {"a pause off the main queue", [] { offTheMainQueue([] { timeline()->pause(); }); },
         "RecordingTimeline::pause ran on the thread \"[^\"]*\", but it belongs to the queue \"main\""},
        {"a resume off the main queue", [] { offTheMainQueue([] { timeline()->resume(); }); },
         "RecordingTimeline::resume ran on the thread \"[^\"]*\", but it belongs to the queue \"main\""},
        {"a stop off the main queue", [] { offTheMainQueue([] { timeline()->finish(); }); },
         "RecordingTimeline::finish ran on the thread \"[^\"]*\", but it belongs to the queue \"main\""},
        {"the pointer asked for off the main queue",
         [] {
             RecorderConfiguration configuration = RecorderHarness::defaultConfiguration();
             // Constructed on the test's thread, with just captureCurrent moved to another, so the
             // message can be pinned to that one call.
             InputRecorder input(InputRecorderSink{[] { return std::optional<double>(0); }, [](const CursorSample&) {},
                                                   [](const InputEvent&) {}},
                                 configuration, nullptr,
                                 InputPlatform{std::make_shared<scripted::ScriptedEventTapService>(),
                                               std::make_shared<scripted::ScriptedCursorService>(),
                                               std::make_shared<scripted::ScriptedPointerLocation>()});
             offTheMainQueue([&] { input.captureCurrent(); });
         },
         "InputRecorder::captureCurrent ran on the thread \"[^\"]*\", but it belongs to the queue \"main\""},
    };
    // A call that returns, or dies with another message, fails under its case's name, and the
    // remaining cases still run.
    for (const Case& c : cases) EXPECT_DEATH(c.call(), c.message) << c.name;
}

}  // namespace
}  // namespace kavlin::testing
