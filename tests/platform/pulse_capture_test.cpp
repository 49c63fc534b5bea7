// Microphones on a real sound server (the test services' PulseAudio: a sine
// source "fakemic" and "roommic", the default, fed by the null sink "micfeed").
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pulse/capture_timeline.h"
#include "platform/pulse/pulse_capture_devices.h"
#include "contracts/media/host_clock.h"

namespace kavlin {
namespace {

using namespace std::chrono_literals;

// A buffer with the host clock time at which the receiver got it, so that tests can compare its
// own stamp with its arrival.
struct Delivered {
    SampleBuffer sample;
    int64_t arrivedAt;
};

// Gathers buffers on the capture queue while the test thread waits for them or copies them out.
// The mutex guards the list between the two, and both readers return copies, so a test can go
// through its result while more buffers arrive.
class BufferCollector : public SampleReceiver {
public:
    explicit BufferCollector(std::shared_ptr<dispatch::SerialQueue> queue) : queue(std::move(queue)) {}

    void sampleCaptured(const SampleBuffer& sample) override {
        // Buffers must come on the queue that was given to setReceiver, not on a thread of the
        // sound server's client.
        EXPECT_TRUE(queue->isCurrent());
        std::lock_guard lock(mutex_);
        // The arrival time is read here, at delivery, because the stamp checks measure against it.
        buffers_.push_back({sample, monotonicNanoseconds()});
        changed_.notify_all();
    }

    // Waits until the buffers cover `seconds` of sound.
    std::vector<Delivered> waitForSeconds(double seconds, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The predicate runs with the lock held, at the start and after each notification. On a
        // timeout the test is marked as failed, but the buffers that did arrive are still
        // returned.
        bool enough = changed_.wait_for(lock, limit, [&] { return coveredSeconds() >= seconds; });
        EXPECT_TRUE(enough) << "only " << coveredSeconds() << " s of sound arrived";
        return buffers_;
    }

    std::vector<Delivered> buffers() {
        std::lock_guard lock(mutex_);
        return buffers_;
    }

    const std::shared_ptr<dispatch::SerialQueue> queue;

private:
    // Reads the list without locking, so the caller must hold mutex_; locking again here would
    // deadlock. Ten buffers of 480 frames count as 4800 / 48000 = 0.1 s.
    double coveredSeconds() const {
        double seconds = 0;
        for (const Delivered& d : buffers_) seconds += static_cast<double>(d.sample.sampleCount()) / 48000;
        return seconds;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivered> buffers_;
};

// The largest absolute value in the buffer, over all channels. It reads the bytes as 32-bit
// floats, so it only holds for buffers in that format. A sample count is in frames: 480 frames of
// two channels are 960 values.
float peakOf(const SampleBuffer& sample) {
    const auto* samples = reinterpret_cast<const float*>(sample.audioData()->bytes.data());
    float peak = 0;
    for (int64_t i = 0; i < sample.sampleCount() * sample.audioFormat()->channelCount; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

std::optional<CaptureDevice> deviceNamed(AudioCaptureDevices& capture, const std::string& id) {
    for (const CaptureDevice& device : capture.devices())
        if (device.deviceId == id) return device;
    return std::nullopt;
}

struct RunningSession {
    std::shared_ptr<DeviceSession> session;
    std::shared_ptr<BufferCollector> collector;
};

// Opens and starts a microphone with a collector attached. Failures are recorded as expectations,
// so the calling test goes on after them.
RunningSession startSession(AudioCaptureDevices& capture, const CaptureDevice& device) {
    Error error;
    std::shared_ptr<DeviceSession> session = capture.openSession(device, error);
    EXPECT_TRUE(session) << error.message;
    auto collector = std::make_shared<BufferCollector>(dispatch::SerialQueue::create("test.microphone"));
    // Without a session there is nothing to start; the caller gets a null session and a collector
    // that stays empty.
    if (!session) return {session, collector};
    // The receiver is set before the start so that the first buffers have somewhere to go. The
    // queue is the one the collector checks against.
    session->setReceiver(collector, collector->queue);
    std::optional<Error> started = session->start();
    EXPECT_FALSE(started) << started->message;
    // start() returns an error on failure and nothing on success, so a value is what the second
    // call should give.
    EXPECT_TRUE(session->start()) << "a running session does not start twice";
    return {session, collector};
}

// The first line a shell command prints.
std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[256];
        // Reads one line only. If the command cannot run or prints nothing, the result is empty,
        // which the caller has to check.
        if (fgets(line, sizeof line, pipe)) output = line;
        pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return output;
}

// Plays a 1 kHz tone at 0.9 into the null sink that feeds "roommic".
void playToneIntoRoommic(double seconds) {
    // sox writes headerless samples, so the rate, channel count and sample format must be the same
    // on both sides of the pipe. The call blocks until pacat has finished, which lets a caller
    // take the time after it as the end of the tone. The shell reports the status of pacat, the
    // last command in the pipe.
    std::string command = "sox -q -n -r 48000 -c 1 -b 16 -e signed -t raw - synth " + std::to_string(seconds) +
                          " sine 1000 vol 0.9 | pacat --raw --rate=48000 --channels=1 --format=s16le "
                          "--latency-msec=20 -d micfeed";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(PulseCapture, MicrophonesAreTheSourcesThatAreNotMonitorsWithTheServersDefault) {
    pulse::PulseCaptureDevices capture("kavlin-test");
    std::vector<CaptureDevice> devices = capture.devices();
    // The feed's own monitor, "micfeed.monitor", is a source too, so a count of two shows that it
    // was left out.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].deviceId, "fakemic");
    EXPECT_EQ(devices[1].deviceId, "roommic");
    EXPECT_EQ(devices[1].displayName, "Room mic \"A\" – é");
    std::optional<CaptureDevice> defaultDevice = capture.defaultDevice();
    ASSERT_TRUE(defaultDevice);
    EXPECT_EQ(defaultDevice->deviceId, "roommic");

    ASSERT_EQ(std::system("pactl set-default-source micfeed.monitor"), 0);
    // An expectation and not an assertion, so that the default is put back below even if this
    // fails. Other tests rely on "roommic" being the default.
    EXPECT_FALSE(capture.defaultDevice()) << "a monitor is no default microphone";
    ASSERT_EQ(std::system("pactl set-default-source roommic"), 0);

    Error error;
    // The monitor exists on the server but is refused all the same; the next device does not exist
    // at all.
    EXPECT_FALSE(capture.openSession(CaptureDevice{"micfeed.monitor", "monitor"}, error));
    EXPECT_FALSE(capture.openSession(CaptureDevice{"nothing", "nothing"}, error));
    // The message comes from the second call and must name the device that was asked for.
    EXPECT_NE(error.message.find("nothing"), std::string::npos) << error.message;
}

TEST(PulseCapture, BuffersAreFloatAtTheSourcesOwnRateAndChannels) {
    pulse::PulseCaptureDevices capture("kavlin-test");
    std::optional<CaptureDevice> fakemic = deviceNamed(capture, "fakemic");
    ASSERT_TRUE(fakemic);
    RunningSession running = startSession(capture, *fakemic);
    std::vector<Delivered> delivered = running.collector->waitForSeconds(3, 10s);
    running.session->stop();
    // The loop below would pass without checking anything if no buffer had arrived.
    ASSERT_FALSE(delivered.empty());
    for (const Delivered& d : delivered) {
        const std::optional<AudioFormat>& format = d.sample.audioFormat();
        ASSERT_TRUE(format);
        EXPECT_EQ(format->sampleRate, 44100);
        EXPECT_EQ(format->channelCount, 1);
        EXPECT_TRUE(format->isFloat());
        EXPECT_EQ(format->bitsPerChannel, 32);
        EXPECT_GT(peakOf(d.sample), 0.01f) << "the sine source is never silent";
        // It delivers ahead of its own clock; still no buffer ends after it
        // arrived.
        int64_t end = d.sample.presentationTime().value + d.sample.sampleCount() * 1'000'000'000 / 44100;
        EXPECT_LE(end, d.arrivedAt + pulse::CaptureTimeline::kToleranceNanoseconds);
    }
}

TEST(PulseCapture, StampsCountFramesForwardOnTheHostClockOnceSettled) {
    // The sine source delivers in bursts; the null sink's monitor keeps time.
    pulse::PulseCaptureDevices capture("kavlin-test");
    std::optional<CaptureDevice> roommic = deviceNamed(capture, "roommic");
    ASSERT_TRUE(roommic);
    RunningSession running = startSession(capture, *roommic);
    std::vector<Delivered> delivered = running.collector->waitForSeconds(3.5, 10s);
    running.session->stop();
    // Enough buffers to have pairs to compare once the settling time is over.
    ASSERT_GT(delivered.size(), 10u);

    int64_t framesBefore = 0;
    int reanchored = 0;
    for (size_t i = 0; i < delivered.size(); ++i) {
        const SampleBuffer& sample = delivered[i].sample;
        int64_t stamp = sample.presentationTime().value;
        EXPECT_EQ(sample.presentationTime().timescale, 1000000000);
        // Captured before it arrived, and not long before.
        EXPECT_LT(stamp, delivered[i].arrivedAt) << "buffer " << i;
        // At most 200 ms may lie between a buffer's first frame and its arrival.
        EXPECT_GT(stamp, delivered[i].arrivedAt - 200'000'000) << "buffer " << i;
        // The frames delivered before this buffer, turned into nanoseconds, tell how long the
        // stream has run; 48000 frames make one second. Steps within the settling time are not
        // judged, as the timeline may still be adjusting.
        if (i > 0 && framesBefore * 1'000'000'000 / 48000 > pulse::CaptureTimeline::kSettlingNanoseconds) {
            const SampleBuffer& previous = delivered[i - 1].sample;
            // Where the previous buffer ended: a stamp of 0 with 480 frames puts the next one at
            // 10,000,000 ns. The 1 ms allowed below is 48 frames, far more than the rounding of
            // this division.
            int64_t expected = previous.presentationTime().value + previous.sampleCount() * 1'000'000'000 / 48000;
            // A server that loses samples under load makes the timeline
            // anchor again, rarely and by a few milliseconds; otherwise each
            // buffer begins where the last ended.
            if (std::llabs(stamp - expected) > 1'000'000) {
                ++reanchored;
                EXPECT_LT(std::llabs(stamp - expected), 50'000'000) << "buffer " << i << " jumps";
            }
        }
        framesBefore += sample.sampleCount();
    }
    // If each stamp followed a fresh latency estimate, steps over 1 ms could show up at many
    // buffers, not just at one or two.
    EXPECT_LE(reanchored, 2) << "the stamps must count frames forward, not follow each latency estimate";
}

TEST(PulseCapture, WhatIsPlayedIntoTheFeedArrivesThroughTheRemappedMicrophone) {
    pulse::PulseCaptureDevices capture("kavlin-test");
    std::optional<CaptureDevice> roommic = capture.defaultDevice();
    ASSERT_TRUE(roommic);
    RunningSession running = startSession(capture, *roommic);
    // The tone is played between these two readings, so they bound the stamp that its first loud
    // buffer may have.
    int64_t before = monotonicNanoseconds();
    playToneIntoRoommic(0.5);
    int64_t after = monotonicNanoseconds();
    // Gives the last of the tone time to come through before the session stops.
    std::this_thread::sleep_for(300ms);
    running.session->stop();
    std::vector<Delivered> delivered = running.collector->buffers();
    std::optional<int64_t> loudAt;
    for (const Delivered& d : delivered) {
        EXPECT_EQ(d.sample.audioFormat()->sampleRate, 48000);
        // Keeps only the first loud buffer. The tone peaks near 0.9, so 0.5 tells it from silence
        // and still leaves room for some loss of level.
        if (!loudAt && peakOf(d.sample) > 0.5f) loudAt = d.sample.presentationTime().value;
    }
    ASSERT_TRUE(loudAt) << "the tone never arrived";
    // A stamp belongs to the first frame of a buffer, and the tone may begin later within it, so
    // the stamp may lie a little before the playing started.
    EXPECT_GT(*loudAt, before - 50'000'000);
    EXPECT_LT(*loudAt, after);
}

TEST(PulseCapture, AMicrophoneThatGoesAwayEndsTheBuffersQuietly) {
    // A microphone of this test's own, so that the shared ones stay.
    std::string module = commandOutput(
        "pactl load-module module-remap-source master=micfeed.monitor "
        "source_name=leaving");
    // pactl prints the index of the loaded module, which is needed to unload exactly this one
    // later.
    ASSERT_FALSE(module.empty());
    pulse::PulseCaptureDevices capture("kavlin-test");
    std::optional<CaptureDevice> leaving = deviceNamed(capture, "leaving");
    ASSERT_TRUE(leaving);
    RunningSession running = startSession(capture, *leaving);
    // Sound must have been flowing first, or the silence after the unload would prove nothing.
    running.collector->waitForSeconds(0.3, 5s);
    ASSERT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
    // Buffers already on their way may still arrive during this pause. The count is taken after it
    // and must then stay the same for another 300 ms.
    std::this_thread::sleep_for(300ms);
    size_t count = running.collector->buffers().size();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(running.collector->buffers().size(), count) << "buffers after the source went away";
    // Stopping must also work when the source is already gone.
    running.session->stop();
    // The same object listed this microphone before, so the list has to follow the server and not
    // be remembered.
    EXPECT_FALSE(deviceNamed(capture, "leaving"));
}

TEST(PulseCapture, WithoutASoundServerThereAreNoMicrophones) {
    // Copied into a string at once, since the setenv below may invalidate the pointer that getenv
    // returns.
    std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    // Set before the capture object is made, so that it cannot connect to the real server first.
    // Nothing listens at this path.
    setenv("PULSE_SERVER", "unix:/nonexistent/kavlin-test", 1);
    pulse::PulseCaptureDevices capture("kavlin-test");
    EXPECT_TRUE(capture.devices().empty());
    EXPECT_FALSE(capture.defaultDevice());
    Error error;
    // This device does exist on the test server, so only the missing connection can make the
    // opening fail, and the error must say something.
    EXPECT_FALSE(capture.openSession(CaptureDevice{"roommic", "Room mic"}, error));
    EXPECT_FALSE(error.message.empty());
    setenv("PULSE_SERVER", saved.c_str(), 1);
}

}  // namespace
}  // namespace kavlin
