// The minimal recorder's microphone on the device-session contract: the
// default microphone or the reason there is none, and its buffers as tap
// buffers stamped in host ticks.
#include <gtest/gtest.h>

#include "platform/scripted/scripted_audio_capture.h"
#include "platform/scripted/test_clock.h"
#include "screenrec/microphone_tap.h"

namespace kavlin::screenrec {
namespace {

// Runs the microphone tap against scripted audio devices and checks what reaches its callback.
// TapRun sets a default microphone and installs a tap that stores what it receives; start then
// opens a session, and a test delivers buffers through that session by hand. A start that fails
// returns the error instead, with the message the caller can show.
const CaptureDevice kMicrophone{"alsa_input.usb", "USB Microphone"};

// Holds the callback's arguments by value, since they arrive as references and are examined after
// the delivery has returned.
struct Tapped {
    PcmBuffer buffer;
    AudioTimeStamp time;
};

// The order of the members matters: tap is built from devices, so devices has to be declared
// first. The installed callback holds this, so a TapRun must stay where it was built.
struct TapRun {
    std::shared_ptr<scripted::ScriptedAudioCaptureDevices> devices =
        std::make_shared<scripted::ScriptedAudioCaptureDevices>();
    std::shared_ptr<MicrophoneTap> tap = std::make_shared<MicrophoneTap>(devices);
    std::vector<Tapped> tapped;

    TapRun() {
        // The default is deliberately not the first device found, so a tap that simply took the
        // first one would open "other" and fail the device check.
        devices->discovered = {CaptureDevice{"other", "Other"}, kMicrophone};
        devices->defaultMicrophone = kMicrophone;
        tap->installTap([this](const PcmBuffer& buffer, const AudioTimeStamp& time) {
            tapped.push_back({buffer, time});
        });
    }

    std::shared_ptr<scripted::ScriptedDeviceSession> session() {
        // Null when start gave up before a session was made, so callers test the result first.
        return devices->sessions.empty() ? nullptr : devices->sessions.back();
    }
};

SampleBuffer microphoneBuffer(double seconds, int frames) {
    const AudioFormat format{44100, 2, AudioFormat::kIsFloat | AudioFormat::kIsPacked, 32};
    auto data = std::make_shared<AudioData>();
    // The byte values count up and wrap after 255, so lost or shifted data shows up in a
    // comparison. Equal arguments give equal bytes, which lets a test rebuild the expected data.
    for (int i = 0; i < frames * format.bytesPerFrame(); ++i) data->bytes.push_back(static_cast<uint8_t>(i));
    return SampleBuffer::audio(
        format, data, {MediaTime::make(frames, 44100), scripted::TestClock::hostTimeAt(seconds), MediaTime::invalid()});
}

TEST(ScreenrecMicrophoneTap, RecordsTheDefaultMicrophoneIntoTheTap) {
    TapRun run;
    // start returns an optional error, so an empty result means success.
    ASSERT_FALSE(run.tap->start());
    auto session = run.session();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->running);
    EXPECT_EQ(session->deviceId, "alsa_input.usb");

    session->deliver(microphoneBuffer(12.5, 441));
    ASSERT_EQ(run.tapped.size(), 1u);
    const Tapped& first = run.tapped[0];
    // One tick is a nanosecond: 12.5 seconds are 12,500,000,000 ticks.
    EXPECT_EQ(first.time.hostTime, 12500000000u);
    EXPECT_EQ(first.buffer.frameLength, 441);
    EXPECT_EQ(first.buffer.format.sampleRate, 44100);
    EXPECT_EQ(first.buffer.format.channelCount, 2);
    ASSERT_TRUE(first.buffer.data);
    EXPECT_EQ(first.buffer.data->bytes, microphoneBuffer(12.5, 441).audioData()->bytes);
    // The buffers are delivered on the tap's own queue.
    EXPECT_EQ(session->queue()->label(), "kavlin.screenrec.microphone");

    run.tap->stop();
    EXPECT_EQ(session->stopCalls, 1);
    run.tap->removeTap();
    session->deliver(microphoneBuffer(12.51, 441));
    // Still the one buffer from before: after removeTap a late delivery no longer reaches the
    // callback.
    EXPECT_EQ(run.tapped.size(), 1u);
}

TEST(ScreenrecMicrophoneTap, SaysWhyTheMicrophoneCannotStart) {
    struct Case {
        const char* name;
        std::function<void(TapRun&)> script;
        std::string description;
    };
    // The cases fail at successive steps: choosing the device, opening it, and starting the
    // session that was opened.
    const Case cases[] = {
        {"no default", [](TapRun& r) { r.devices->defaultMicrophone.reset(); }, "there is no default microphone"},
        {"cannot open",
         [](TapRun& r) {
             r.devices->inputError = Error{"pulse", 5, "No such entity"};
         },
         "No such entity"},
        {"start",
         [](TapRun& r) {
             r.devices->createSessionHook = [](scripted::ScriptedDeviceSession& s) {
                 s.startError = Error{"pulse", 6, "Connection terminated"};
             };
         },
         "Connection terminated"},
    };
    for (const Case& c : cases) {
        TapRun run;
        c.script(run);
        std::optional<Error> error = run.tap->start();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->message, c.description) << c.name;
        // A microphone that never ran has nothing to stop.
        run.tap->stop();
        // Whether a session exists depends on how far start got before it failed.
        if (auto session = run.session()) {
            EXPECT_FALSE(session->running) << c.name;
        }
    }
}

}  // namespace
}  // namespace kavlin::screenrec
