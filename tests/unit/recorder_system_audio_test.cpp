// The system-audio path: its preparation and failures, which buffers reach
// the file at which time, the level it reports, and how the file ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "recorder/media/audio_peak.h"
#include "tests/unit/support/recorder_harness.h"

namespace kavlin::testing {
namespace {

using scripted::TestClock;

// Sends hand-made sound through the scripted system stream and checks the separate audio file, its
// events and the closing stats. While the path is open, arriving buffers are counted and measured,
// but only sound captured while recording is written, on the movie's own timeline. A failure here
// is reported as systemAudioFailed and leaves the movie alone. The stats are sent while finishing,
// so tests call finish and waitForEnd before statsOf.
const AudioFormat kStereoFloat{48000, 2, AudioFormat::kIsFloat | AudioFormat::kIsPacked, 32};

SampleBuffer soundOf(const AudioFormat& format, const std::vector<uint8_t>& bytes, double seconds = 0) {
    auto data = std::make_shared<AudioData>();
    data->bytes = bytes;
    // Whole division leaves an incomplete last frame out: 9 bytes of stereo float give 9 / 8 = 1
    // frame. A format with no bytes per frame gives 0 frames instead of a division by zero.
    int64_t frames = format.bytesPerFrame() ? static_cast<int64_t>(bytes.size()) / format.bytesPerFrame() : 0;
    return SampleBuffer::audio(format, data,
                               {MediaTime::make(frames, 48000), TestClock::hostTimeAt(seconds), MediaTime::invalid()});
}

std::vector<uint8_t> floatBytes(const std::vector<float>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    // Copying the raw bits carries NaN, infinity and -0 over unchanged, which the peak cases
    // depend on.
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// 10 ms of stereo sound at `level`, captured at `seconds` on the test clock.
SampleBuffer soundAt(double seconds, float level = 0.5f) {
    // 960 values over two channels are 480 frames, and 480 / 48000 is 10 ms.
    return soundOf(kStereoFloat, floatBytes(std::vector<float>(960, level)), seconds);
}

RecorderConfiguration withSystemAudio() {
    RecorderConfiguration c = RecorderHarness::defaultConfiguration();
    c.systemAudioFile = "";  // the harness names a file in its folder
    return c;
}

// at() throws when there is no such entry, so these two helpers are for tests in which the system
// audio writer and its input were made.
scripted::ScriptedMovieWriter& systemWriter(RecorderHarness& h) { return *h.writing->writers.at(0); }
scripted::ScriptedWriterInput& systemInput(RecorderHarness& h) { return *h.writing->inputs.at(0); }

void deliver(RecorderHarness& h, const SampleBuffer& sample) { h.systemStream->deliver(sample); }

// Gives the fields of the first stats event, or a JSON null when none was sent. A missing event
// thus shows up as a failed comparison and not as a crash.
EventFields statsOf(RecorderHarness& h) {
    for (const EmittedEvent& event : h.events())
        if (event.type == "systemAudioStats") return event.fields;
    return nullptr;
}

TEST(AudioPeak, LoudestFloatSampleCappedAndOtherFormatsGiveNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const AudioFormat int16{48000, 2, AudioFormat::kIsSignedInteger | AudioFormat::kIsPacked, 16};
    const AudioFormat float64{48000, 1, AudioFormat::kIsFloat | AudioFormat::kIsPacked, 64};
    std::vector<uint8_t> trailing = floatBytes({0.25f, 0.5f});
    trailing.push_back(0xFF);  // not a whole value: not read
    struct Case {
        const char* name;
        SampleBuffer sample;
        float peak;
    };
    // Comparisons with NaN are false, so a plain running maximum could get stuck on one that
    // stands first; here one leads and one lies between real values. Infinity is treated
    // differently from a loud sample: 1.5 is capped to 1, while a single -inf turns the whole
    // buffer's peak into 0.
    const Case cases[] = {
        {"largest magnitude, negative too", soundOf(kStereoFloat, floatBytes({0.1f, -0.75f, 0.5f, 0})), 0.75f},
        {"capped at full scale", soundOf(kStereoFloat, floatBytes({1.5f, 0.2f})), 1.0f},
        {"NaN passed over, anywhere", soundOf(kStereoFloat, floatBytes({nan, 0.3f, nan, 0.1f})), 0.3f},
        {"infinity gives nothing", soundOf(kStereoFloat, floatBytes({0.3f, -inf})), 0.0f},
        {"trailing bytes", soundOf(kStereoFloat, trailing), 0.5f},
        {"integer samples", soundOf(int16, std::vector<uint8_t>(8, 0x7F)), 0.0f},
        {"64-bit floats", soundOf(float64, std::vector<uint8_t>(16, 0x3F)), 0.0f},
        {"no data", soundOf(kStereoFloat, {}), 0.0f},
        {"silence", soundOf(kStereoFloat, floatBytes({0, -0.0f})), 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(bufferPeak(c.sample), c.peak) << c.name;
    EXPECT_EQ(bufferPeak(RecorderHarness::frameAt(0)), 0.0f) << "a picture";
}

TEST(RecorderSystemAudio, PreparationMakesTheFileWriterAndListensOnItsOwnQueue) {
    RecorderHarness h(withSystemAudio());
    // The path is prepared while the harness is set up, so its event is already there before any
    // capture or resume.
    EXPECT_EQ(h.eventTypes(), (std::vector<std::string>{"systemAudio"}));
    EXPECT_EQ(h.events()[0].fields, (EventFields{{"file", *h.configuration.systemAudioFile}}));
    EXPECT_EQ(systemWriter(h).path, *h.configuration.systemAudioFile);
    EXPECT_EQ(systemWriter(h).type, FileType::AppleM4A);
    EXPECT_TRUE(systemInput(h).expectsRealTime);
}

TEST(RecorderSystemAudio, PreparationFailuresAreReportedAndTheRecordingGoesOn) {
    struct Case {
        const char* name;
        // Takes effect before the recorder prepares its system audio. Applied to a finished
        // harness, it would come too late to make the preparation fail.
        std::function<void(RecorderHarness&)> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"no stream", [](RecorderHarness& h) { h.systemStream.reset(); }, "No system audio stream"},
        {"input refused", [](RecorderHarness& h) { h.writing->configureWriter = [](scripted::ScriptedMovieWriter& w) {
             w.refuseInputsOf = MediaType::Audio;
         }; },
         "Cannot create system audio track"},
        {"writer not made",
         [](RecorderHarness& h) { h.writing->createError = Error{"Writer", 2, "The folder does not exist"}; },
         "The folder does not exist"},
    };
    for (const Case& c : cases) {
        RecorderHarness h(withSystemAudio(), c.arrange);
        // systemAudioFailed stands alone. The event that names the file is not sent first and then
        // taken back, so a host that saw it can rely on the preparation having succeeded.
        ASSERT_EQ(h.eventTypes(), (std::vector<std::string>{"systemAudioFailed"})) << c.name;
        EXPECT_EQ(h.events()[0].fields, (EventFields{{"message", c.message}})) << c.name;

        bool completed = false;
        // The result is checked straight after the call, so the completion has to run before
        // startCapture returns.
        h.recorder->startCapture([&](std::optional<Error> error) { completed = !error; });
        EXPECT_TRUE(completed) << c.name;
        // The "no stream" case has removed the stream, so there are no calls to count.
        if (h.systemStream) {
            EXPECT_EQ(h.systemStream->startCalls, 0) << c.name << ": a stream without writer";
        }

        h.recorder->resume();
        h.stream->deliver(RecorderHarness::frameAt(h.clock->uptimeSeconds()));
        h.recorder->finish(false);
        h.waitForEnd();
        // The stats are sent although the path never opened, with the same values as for a path
        // that heard nothing.
        EXPECT_EQ(statsOf(h), (EventFields{{"buffers", 0}, {"started", false}, {"peakDb", -120}})) << c.name;
        EXPECT_EQ(h.exitCode, 0) << c.name;
    }
}

TEST(RecorderSystemAudio, AStreamThatDoesNotStartClosesThePathButNotTheRecording) {
    RecorderHarness h(withSystemAudio(),
                      [](RecorderHarness& h) { h.systemStream->startError = Error{"PulseAudio", 6, "No server"}; });
    // The outer optional tells whether the completion ran at all, the inner one holds the error it
    // brought.
    std::optional<std::optional<Error>> completion;
    h.recorder->startCapture([&](std::optional<Error> error) { completion = error; });
    ASSERT_TRUE(completion);
    // The completion ran and brought no error: the failed system stream is kept out of the result
    // of starting the capture.
    EXPECT_FALSE(*completion);
    EXPECT_EQ(h.stream->startCalls, 1);
    EXPECT_EQ(h.systemStream->startCalls, 1);
    EXPECT_EQ(h.eventTypes(), (std::vector<std::string>{"systemAudio", "systemAudioFailed"}));
    EXPECT_EQ(h.events()[1].fields, (EventFields{{"message", "No server"}}));

    h.recorder->resume();
    // The recording runs and this sound lies within it, so only the closed path can keep it from
    // being counted.
    deliver(h, soundAt(h.clock->uptimeSeconds() + 0.01));
    h.recorder->finish(false);
    h.waitForEnd();
    EXPECT_EQ(statsOf(h), (EventFields{{"buffers", 0}, {"started", false}, {"peakDb", -120}})) << "closed: not counted";
    // The stream is stopped once at the end even though its start had failed.
    EXPECT_EQ(h.systemStream->stopCalls, 1);
}

TEST(RecorderSystemAudio, BuffersAreCountedAlwaysAndWrittenOnTheMoviesTimeline) {
    RecorderHarness h(withSystemAudio());
    double start = h.clock->uptimeSeconds();
    deliver(h, soundAt(start - 0.5, 0.9f));  // before the start: counted, measured, not written
    h.recorder->resume();
    // This sound runs from start - 0.02 to start - 0.01, so no part of it reaches into the
    // session.
    deliver(h, soundAt(start - 0.02));  // captured before the session start: not written
    EXPECT_TRUE(systemInput(h).appended.empty());
    // The file's writer is started by the first sound to be written and not by the resume. A
    // recording without usable sound therefore never starts it.
    EXPECT_EQ(systemWriter(h).startWritingCalls, 0);

    h.stream->deliver(RecorderHarness::frameAt(start + 0.02));
    deliver(h, soundAt(start + 0.01));
    // The file begins at the movie's start and not at its first sound, 10 ms later. Starting it at
    // the sound would shift the two files against each other.
    EXPECT_EQ(systemWriter(h).sessionStart, TestClock::hostTimeAt(start)) << "the movie's own session start";
    h.clock->advance(1);
    h.recorder->pause();
    deliver(h, soundAt(start + 1.2));  // paused
    h.clock->advance(2);
    h.recorder->resume();
    deliver(h, soundAt(start + 3.05, 0.25f));

    std::vector<MediaTime> times = systemInput(h).appendedTimes();
    // Of the five buffers sent so far, the two before the session and the one in the pause are
    // left out.
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0], TestClock::hostTimeAt(start + 0.01));
    EXPECT_NEAR(times[1].seconds(), start + 1.05, 1e-6) << "shifted back by the pause";
    EXPECT_EQ(systemInput(h).appended[1].sampleCount(), 480);

    h.recorder->finish(false);
    h.waitForEnd();
    std::vector<std::string> types = h.eventTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), "systemAudioStarted"), 1);
    EXPECT_EQ(systemWriter(h).startWritingCalls, 1);
    // All five count: two from before the session, two written and one from the pause. The peak
    // comes from the very first buffer, which was measured but never written.
    EXPECT_EQ(statsOf(h), (EventFields{{"buffers", 5}, {"started", true}, {"peakDb", -1}}))
        << "20 log10(0.9) = -0.92 rounds to -1";
    // The file ends where the movie ends, and is finished with it.
    ASSERT_TRUE(systemWriter(h).sessionEnd);
    // Both ends are the same value, so the two files have equal length, with the pause removed
    // from each.
    EXPECT_EQ(systemWriter(h).sessionEnd, h.writer->sessionEnd);
    EXPECT_TRUE(systemInput(h).finished);
    EXPECT_EQ(systemWriter(h).finishCalls, 1);
    EXPECT_EQ(h.systemStream->stopCalls, 1);
    EXPECT_EQ(h.exitCode, 0);

    // Sent after the stats, so it can change neither the file nor the reported count.
    deliver(h, soundAt(start + 3.2));
    EXPECT_EQ(systemInput(h).appendedTimes().size(), 2u) << "nothing after the path was closed";
}

TEST(RecorderSystemAudio, PeakIsReportedInWholeDecibelsHalvesAwayFromZero) {
    struct Case {
        float level;
        double db;
    };
    // -6.02, 0, -12.04, -0.92, -60.
    for (Case c : {Case{0.5f, -6}, {1.0f, 0}, {0.25f, -12}, {0.9f, -1}, {0.001f, -60}}) {
        RecorderHarness h(withSystemAudio());
        // No resume comes before the finish, so the level can only come from measuring sound that
        // is not written.
        deliver(h, soundAt(h.clock->uptimeSeconds() - 1, c.level));
        h.recorder->finish(false);
        h.waitForEnd();
        // c.db is a double, while the reported number may be an integer. nlohmann::json compares
        // numbers by value across both kinds, so -6 equals -6.0.
        EXPECT_EQ(statsOf(h)["peakDb"], c.db) << c.level;
        EXPECT_EQ(statsOf(h)["started"], false) << "the recording never started";
        EXPECT_EQ(systemWriter(h).finishCalls, 0) << "a writer that never started is not finished";
    }
}

TEST(RecorderSystemAudio, AWriterThatRefusesToStartIsReportedOnce) {
    RecorderHarness h(withSystemAudio(), [](RecorderHarness& h) {
        h.writing->configureWriter = [](scripted::ScriptedMovieWriter& w) {
            // The refusal is tied to the file type, so a writer of any other type starts as usual.
            if (w.type == FileType::AppleM4A) w.refuseStartWriting = 1;
        };
    });
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    deliver(h, soundAt(start + 0.01));
    deliver(h, soundAt(start + 0.02));
    std::vector<EmittedEvent> events = h.events();
    // The preparation's systemAudio, the recordingResumed and one failure. The second buffer must
    // not add a fourth.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].type, "systemAudioFailed");
    EXPECT_EQ(events[2].fields, (EventFields{{"message", "system audio writer failed"}}));
    // Just one start is refused, so a second attempt would have succeeded. The movie's writer is
    // tried again by later frames, but for this path the first refusal is final.
    EXPECT_EQ(systemWriter(h).startWritingCalls, 1) << "no second start";
    h.recorder->finish(false);
    h.waitForEnd();
    EXPECT_EQ(statsOf(h)["started"], true) << "a start was attempted";
}

TEST(RecorderSystemAudio, CancelRemovesTheFile) {
    RecorderHarness h(withSystemAudio());
    // The test makes the file itself, so that there is something whose removal can be seen.
    std::ofstream(*h.configuration.systemAudioFile) << "x";
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    // Written sound starts the writer, so the cancel below meets one that is already running.
    deliver(h, soundAt(start + 0.01));
    h.recorder->finish(true);
    h.waitForEnd();
    EXPECT_TRUE(systemWriter(h).cancelled);
    EXPECT_FALSE(std::filesystem::exists(*h.configuration.systemAudioFile));
    EXPECT_EQ(systemWriter(h).finishCalls, 0);
}

}  // namespace
}  // namespace kavlin::testing
