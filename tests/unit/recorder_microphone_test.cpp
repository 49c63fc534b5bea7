// The microphone path: which microphone, how it fails, and which buffers
// reach the movie's audio track at which time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/unit/support/recorder_harness.h"

namespace kavlin::testing {
namespace {

using scripted::TestClock;

const CaptureDevice kBuiltIn{"alsa_input.pci", "Built-in Audio"};
const CaptureDevice kUsb{"alsa_input.usb", "USB Microphone"};

RecorderConfiguration withMicrophone(std::optional<std::string> deviceId = std::nullopt) {
    RecorderConfiguration c = RecorderHarness::defaultConfiguration();
    c.microphone = true;
    c.microphoneDeviceId = std::move(deviceId);
    return c;
}

// Two microphones, the second being the system's default.
void twoMicrophones(RecorderHarness& h) {
    h.microphones->discovered = {kBuiltIn, kUsb};
    h.microphones->defaultMicrophone = kUsb;
}

// 10 ms of mono float sound captured at `seconds` on the test clock.
SampleBuffer soundAt(double seconds) {
    auto data = std::make_shared<AudioData>();
    data->bytes.assign(480 * sizeof(float), 0);
    AudioFormat format{48000, 1, AudioFormat::kIsFloat | AudioFormat::kIsPacked, 32};
    return SampleBuffer::audio(format, data,
                               {MediaTime::make(480, 48000), TestClock::hostTimeAt(seconds), MediaTime::invalid()});
}

scripted::ScriptedDeviceSession& session(RecorderHarness& h) { return *h.microphones->sessions.at(0); }

void deliver(RecorderHarness& h, double seconds) { session(h).deliver(soundAt(seconds)); }

TEST(RecorderMicrophone, TheConfiguredMicrophoneElseTheDefaultNeverTheFirstFound) {
    struct Case {
        const char* name;
        std::optional<std::string> configured;
        std::string recorded;
    };
    const Case cases[] = {
        {"nothing configured", std::nullopt, kUsb.deviceId},
        {"configured", kBuiltIn.deviceId, kBuiltIn.deviceId},
        {"configured but not connected", std::string("alsa_input.gone"), kUsb.deviceId},
        {"identifiers are compared exactly", std::string("ALSA_INPUT.PCI"), kUsb.deviceId},
    };
    for (const Case& c : cases) {
        RecorderHarness h(withMicrophone(c.configured), twoMicrophones);
        ASSERT_EQ(h.microphones->sessions.size(), 1u) << c.name;
        scripted::ScriptedDeviceSession& s = session(h);
        EXPECT_EQ(s.deviceId, c.recorded) << c.name;
        EXPECT_TRUE(s.running) << c.name;
        ASSERT_TRUE(s.queue()) << c.name;
        EXPECT_EQ(s.queue()->label(), "kavlin.recorder.microphone") << c.name;
        EXPECT_TRUE(h.eventTypes().empty()) << c.name << ": a missing configured microphone is not reported";
    }
}

TEST(RecorderMicrophone, WithoutTheMicrophoneSwitchNoMicrophoneIsOpened) {
    RecorderConfiguration c = RecorderHarness::defaultConfiguration();
    c.microphoneDeviceId = kBuiltIn.deviceId;
    RecorderHarness h(c, twoMicrophones);
    EXPECT_TRUE(h.microphones->sessions.empty());
}

TEST(RecorderMicrophone, BuffersReachTheTrackOnlyWhileRecordingShiftedByThePausedTime) {
    RecorderHarness h(withMicrophone(), twoMicrophones);
    double start = h.clock->uptimeSeconds();
    deliver(h, start - 0.5);  // before the writer started
    h.recorder->resume();
    h.stream->deliver(RecorderHarness::frameAt(start + 0.02));
    deliver(h, start + 0.01);
    h.clock->advance(1);
    h.recorder->pause();
    deliver(h, start + 1.2);  // paused
    h.clock->advance(2);
    h.recorder->resume();
    deliver(h, start + 3.05);

    std::vector<MediaTime> times = h.audioInput->appendedTimes();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0], TestClock::hostTimeAt(start + 0.01));
    EXPECT_NEAR(times[1].seconds(), start + 1.05, 1e-6);
    EXPECT_EQ(h.audioInput->appended[1].sampleCount(), 480) << "the shifted copy keeps its sound";

    h.audioInput->readyAnswers = {false, true};
    deliver(h, start + 3.1);  // the input is not ready: lost
    deliver(h, start + 3.2);
    times = h.audioInput->appendedTimes();
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(times[2].seconds(), start + 1.2, 1e-6);

    h.recorder->finish(false);
    h.waitForEnd();
    EXPECT_FALSE(session(h).running) << "finishing stops the microphone";
    EXPECT_EQ(session(h).stopCalls, 1);
    EXPECT_TRUE(h.audioInput->finished);
    deliver(h, start + 3.3);
    EXPECT_EQ(h.audioInput->appendedTimes().size(), 3u) << "nothing after finishing";
}

TEST(RecorderMicrophone, SoundIsKeptByWhenItWasCapturedNotWhenItArrived) {
    // A source that hands its sound over late, in bursts: what it captured
    // while recording reaches the track, cut exactly at the pause, the
    // resume and the stop, also when it arrives after them.
    RecorderHarness h(withMicrophone(), twoMicrophones);
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    h.stream->deliver(RecorderHarness::frameAt(start));
    h.clock->advance(1);
    h.recorder->pause();
    deliver(h, start + 0.98);   // before the pause, arriving in it: kept whole
    deliver(h, start + 0.995);  // straddles the pause: its first 5 ms
    h.clock->advance(2);
    h.recorder->resume();
    deliver(h, start + 2.0);    // captured in the pause: nothing
    deliver(h, start + 2.995);  // straddles the resume: its last 5 ms
    h.clock->advance(1);
    std::thread late([&h, start] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        deliver(h, start + 3.99);  // the last 10 ms before the stop, after it
    });
    h.recorder->finish(false);
    h.waitForEnd();
    late.join();

    struct Piece {
        double at;
        int64_t frames;
    };
    const std::vector<Piece> expected = {
        {start + 0.98, 480}, {start + 0.995, 240}, {start + 1.0, 240}, {start + 1.99, 480}};
    ASSERT_EQ(h.audioInput->appended.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(h.audioInput->appended[i].presentationTime().seconds(), expected[i].at, 1e-6) << i;
        EXPECT_EQ(h.audioInput->appended[i].sampleCount(), expected[i].frames) << i;
    }
    EXPECT_EQ(session(h).stopCalls, 1);
    EXPECT_TRUE(h.audioInput->finished);
}

TEST(RecorderMicrophone, TheDelegateDoesNotKeepTheRecorderAlive) {
    std::shared_ptr<scripted::ScriptedDeviceSession> output;
    std::weak_ptr<Recorder> weak;
    {
        RecorderHarness h(withMicrophone(), twoMicrophones);
        output = h.microphones->sessions.at(0);
        weak = h.recorder;
        h.recorder.reset();
    }
    EXPECT_TRUE(weak.expired());
    output->deliver(soundAt(1000));  // arrives after the recorder is gone: ignored
}

}  // namespace
}  // namespace kavlin::testing
