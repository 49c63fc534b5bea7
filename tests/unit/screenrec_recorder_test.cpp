// The minimal recorder's recording: the first frame starts the movie and
// "READY", frames keep their own timing, microphone buffers become timed PCM
// samples, and a stop finishes the movie once.
#include <gtest/gtest.h>

#include "platform/scripted/scripted_audio_capture.h"
#include "platform/scripted/scripted_movie_writer.h"
#include "platform/scripted/scripted_screen_capture.h"
#include "platform/scripted/test_clock.h"
#include "screenrec/screen_recorder.h"

namespace kavlin::screenrec {
namespace {

const AudioFormat kStereoFloat{48000, 2, AudioFormat::kIsFloat | AudioFormat::kIsPacked, 32};

// A picture of 4 by 2 pixels: 16 bytes a row times 2 rows are the 32 bytes filled in. The three
// sizes must stay in step when one is changed.
SampleBuffer frameAt(double seconds) {
    auto image = std::make_shared<ImageBuffer>();
    image->width = 4;
    image->height = 2;
    image->bytesPerRow = 16;
    image->pixels.assign(32, 0x80);
    return SampleBuffer::picture(
        image, {MediaTime::make(1, 60), scripted::TestClock::hostTimeAt(seconds), MediaTime::invalid()});
}

// Silence of the given length; 480 frames at 48000 Hz are 10 ms. Zero frames give an empty data
// block, which the format test relies on.
PcmBuffer pcm(int64_t frames, AudioFormat format = kStereoFloat) {
    auto data = std::make_shared<AudioData>();
    data->bytes.assign(static_cast<size_t>(frames * format.bytesPerFrame()), 0);
    return PcmBuffer{format, frames, data};
}

// Seconds to nanosecond ticks: at(1.25) is 1250000000. The cast drops any fraction of a tick.
AudioTimeStamp at(double seconds) { return AudioTimeStamp{static_cast<uint64_t>(seconds * 1e9)}; }

// A microphone buffer as the device session hands it over.
SampleBuffer sound(const PcmBuffer& buffer, double seconds) {
    // The sample gets its own copy of the audio data, and its duration is frames over rate:
    // 480/48000 is 10 ms.
    return SampleBuffer::audio(buffer.format, std::make_shared<AudioData>(*buffer.data),
                               {MediaTime::make(buffer.frameLength, static_cast<int32_t>(buffer.format.sampleRate)),
                                scripted::TestClock::hostTimeAt(seconds), MediaTime::invalid()});
}

// A stream, writer and inputs of the scripted platform around one recorder
// that records what it says and how it ends.
struct Recording {
    std::shared_ptr<scripted::ScriptedCaptureStream> stream =
        std::make_shared<scripted::ScriptedCaptureStream>(ContentFilter{}, StreamConfiguration{});
    std::shared_ptr<scripted::ScriptedMovieWriter> writer =
        std::make_shared<scripted::ScriptedMovieWriter>("/tmp/screenrec.mov", FileType::QuickTimeMovie);
    std::shared_ptr<scripted::ScriptedWriterInput> video =
        std::make_shared<scripted::ScriptedWriterInput>(MediaType::Video, VideoOutputSettings{});
    // Stays null in a recording without a microphone, and the recorder is then built with a null
    // audio input.
    std::shared_ptr<scripted::ScriptedWriterInput> audio;
    std::shared_ptr<scripted::ScriptedAudioCaptureDevices> microphones =
        std::make_shared<scripted::ScriptedAudioCaptureDevices>();
    // Starts at 100 seconds, which is why the tests deliver their buffers at 100.4, 100.5 and so
    // on.
    std::shared_ptr<scripted::TestClock> clock = std::make_shared<scripted::TestClock>(100);
    std::shared_ptr<ScreenRecorder> recorder;

    // Held while out, err, exits and finished are written, since the recorder reports from its own
    // queue as well as from the test's thread. Each write also signals `changed`, on which
    // waitForExit sleeps.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> out;
    std::vector<std::string> err;
    // Holds both kinds of end: the code of a requested exit, and the 0 that onFinish adds. Either
    // one wakes waitForExit.
    std::vector<int> exits;
    int finished = 0;
    // How many pictures the video input had taken when the first output line came. Set once, so it
    // tells whether that line was said before or after the first append.
    std::optional<size_t> framesBeforeReady;

    // Wires the recorder in the order it needs: callbacks first, then the stream's output, then
    // the microphone, and the stream's start last. The callbacks hold `this`, so a test that stops
    // the recorder waits for the exit before the Recording goes out of scope.
    explicit Recording(bool withMic) {
        // std::monostate stands for no output settings: the input stores the samples as they come.
        if (withMic) audio = std::make_shared<scripted::ScriptedWriterInput>(MediaType::Audio, std::monostate{});
        ProcessActions process{[this](const std::string& line) {
                                   if (!framesBeforeReady) framesBeforeReady = video->appended.size();
                                   note(out, line);
                               },
                               [this](const std::string& line) { note(err, line); },
                               [this](ExitCode code) { note(exits, static_cast<int>(code)); }};
        recorder = std::make_shared<ScreenRecorder>(stream, writer, video, audio, clock, process);
        recorder->onFinish = [this] {
            std::lock_guard lock(mutex);
            ++finished;
            exits.push_back(0);
            changed.notify_all();
        };
        // attach answers with an error if it fails, so false here means success.
        EXPECT_FALSE(recorder->attach());
        if (withMic) {
            // Must be set before startMic, as this is the device the session is opened for. No
            // other microphone is offered here.
            microphones->defaultMicrophone = CaptureDevice{"roommic", "Room"};
            recorder->startMic(microphones);
        }
        recorder->start([](std::optional<Error>) {});
    }

    // Both arguments must give the same T, hence the cast of the exit code to int where this is
    // called.
    template <typename T>
    void note(std::vector<T>& list, T value) {
        std::lock_guard lock(mutex);
        list.push_back(std::move(value));
        changed.notify_all();
    }

    // Throws when no session was opened, so it is for recordings made with the microphone.
    scripted::ScriptedDeviceSession& microphone() { return *microphones->sessions.at(0); }

    // The stop's work ends on the recorder's queue: wait for its exit.
    void waitForExit() {
        // The condition is tested before sleeping, so an exit that came earlier is not missed. A
        // timeout records a failure but leaves just this helper: the calling test goes on to its
        // own checks.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !exits.empty(); }))
            << "the recorder did not end after the stop";
    }
};

TEST(ScreenrecRecorder, TheFirstPictureStartsTheMovieAndSaysReadyOnce) {
    Recording r(false);
    // Buffers without a picture, not ready, or of another type start nothing.
    r.stream->deliver(SampleBuffer::empty(
        {MediaTime::make(1, 60), scripted::TestClock::hostTimeAt(100), MediaTime::invalid()}, true));
    r.stream->deliver(SampleBuffer::empty(
        {MediaTime::make(1, 60), scripted::TestClock::hostTimeAt(100), MediaTime::invalid()}, false));
    EXPECT_EQ(r.writer->startWritingCalls, 0);
    EXPECT_TRUE(r.out.empty());

    r.stream->deliver(frameAt(100.5));
    r.stream->deliver(frameAt(100.52));
    // One scripted answer, used up by the next picture. The one at 100.54 is therefore lost, and
    // the one at 100.56 finds the input ready again.
    r.video->readyAnswers = {false};
    r.stream->deliver(frameAt(100.54));
    r.stream->deliver(frameAt(100.56));

    EXPECT_EQ(r.out, std::vector<std::string>{"READY"});
    // READY is said before the first picture is appended, not after it: the count at that moment
    // is 0.
    EXPECT_EQ(r.framesBeforeReady, 0u);
    EXPECT_EQ(r.writer->startWritingCalls, 1);
    ASSERT_TRUE(r.writer->sessionStart);
    // The session starts at the picture's own time, 100.5, and not at the clock's 100, so the
    // movie has no empty lead.
    EXPECT_TRUE(*r.writer->sessionStart == scripted::TestClock::hostTimeAt(100.5));
    // Frames keep the stream's timing; the one the input was not ready for is dropped.
    const std::vector<MediaTime> expected{scripted::TestClock::hostTimeAt(100.5),
                                          scripted::TestClock::hostTimeAt(100.52),
                                          scripted::TestClock::hostTimeAt(100.56)};
    EXPECT_EQ(r.video->appendedTimes(), expected);
    EXPECT_TRUE(r.err.empty());
}

TEST(ScreenrecRecorder, AWriterThatCannotStartIsAnErrorNotReady) {
    Recording r(false);
    // Writing starts with the first picture, so the refusal surfaces there and not at attach or
    // start. The recorder then reports one error line, asks for exit code 3 and does not append
    // the picture.
    r.writer->refuseStartWriting = 1;
    r.stream->deliver(frameAt(100.5));
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, std::vector<std::string>{"error: the movie cannot be written"});
    EXPECT_EQ(r.exits, std::vector<int>{3});
    EXPECT_TRUE(r.video->appended.empty());
}

TEST(ScreenrecRecorder, PcmBuffersBecomeSamplesStampedOnTheHostClock) {
    Recording r(true);
    // The worked example: 5e9 ticks of a 1/1 timebase are 5 seconds.
    std::optional<SampleBuffer> sample = r.recorder->pcmSampleBuffer(pcm(480), at(5.0));
    ASSERT_TRUE(sample);
    const SampleTiming& timing = sample->timingTable().at(0);
    // 5 seconds times 48000 per second are 240000.
    EXPECT_EQ(timing.presentationTimeStamp.value, 240000);
    EXPECT_EQ(timing.presentationTimeStamp.timescale, 48000);
    EXPECT_TRUE(timing.duration == MediaTime::make(480, 48000));
    EXPECT_FALSE(timing.decodeTimeStamp.isValid());
    EXPECT_EQ(sample->sampleCount(), 480);
    ASSERT_TRUE(sample->audioFormat());
    EXPECT_EQ(sample->audioFormat()->channelCount, 2);

    // A rate that is not whole is cut to whole frames per second.
    AudioFormat odd = kStereoFloat;
    // 44100.7 becomes a timescale of 44100, so 441 frames last exactly 10 ms.
    odd.sampleRate = 44100.7;
    // A second recording is needed because a recorder keeps the format of its first buffer: `r`
    // has already taken 48000 Hz and would refuse this one.
    Recording other(true);
    std::optional<SampleBuffer> first = other.recorder->pcmSampleBuffer(pcm(441, odd), at(1.25));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->timingTable().at(0).duration == MediaTime::make(441, 44100));
    // The stamp counts in 1/48000 s even though the buffer's rate is 44100: 1.25 times 48000 is
    // 60000, where 44100 would give 55125. Only the duration follows the buffer's rate.
    EXPECT_EQ(first->timingTable().at(0).presentationTimeStamp.value, 60000);
}

TEST(ScreenrecRecorder, TheTrackKeepsTheFormatOfItsFirstBuffer) {
    Recording r(true);
    AudioFormat mono = kStereoFloat;
    mono.channelCount = 1;
    AudioFormat empty{};
    // An unusable first buffer is refused without becoming the track's format; otherwise the
    // stereo buffer on the next line would be refused as different.
    EXPECT_FALSE(r.recorder->pcmSampleBuffer(pcm(0, empty), at(1)));
    EXPECT_TRUE(r.recorder->pcmSampleBuffer(pcm(480), at(1)));
    // A buffer of another layout would play as noise under the first one's description.
    EXPECT_FALSE(r.recorder->pcmSampleBuffer(pcm(480, mono), at(1.01)));
    // Refusing the mono buffer leaves the remembered format alone, so stereo is still accepted
    // afterwards.
    EXPECT_TRUE(r.recorder->pcmSampleBuffer(pcm(480), at(1.02)));
}

TEST(ScreenrecRecorder, MicrophoneBuffersGoInOnlyOnceTheMovieHasStarted) {
    Recording r(true);
    ASSERT_TRUE(r.microphone().running);
    // Sound from before the first picture is dropped, not held back: it does not turn up among the
    // times expected at the end either.
    r.microphone().deliver(sound(pcm(480), 100.4));
    EXPECT_TRUE(r.audio->appended.empty());

    r.stream->deliver(frameAt(100.5));
    r.microphone().deliver(sound(pcm(480), 100.51));
    // Answers for the buffer at 100.52 alone, which is lost. The input is ready again for 100.53.
    r.audio->readyAnswers = {false};
    r.microphone().deliver(sound(pcm(480), 100.52));
    r.microphone().deliver(sound(pcm(480), 100.53));
    // In units of 1/48000 s: 100.51 times 48000 is 4824480, and 100.53 times 48000 is 4825440.
    const std::vector<MediaTime> expected{MediaTime::make(4824480, 48000), MediaTime::make(4825440, 48000)};
    EXPECT_EQ(r.audio->appendedTimes(), expected);
}

TEST(ScreenrecRecorder, AStopBeforeTheFirstPictureEndsWithoutAMovie) {
    Recording r(true);
    // With no picture the writer has not been started, so it is not asked to finish. The stream
    // and the microphone are stopped all the same, and the end counts as a normal one with exit 0.
    r.recorder->finish();
    r.waitForExit();
    EXPECT_EQ(r.exits, std::vector<int>{0});
    EXPECT_EQ(r.stream->stopCalls, 1);
    EXPECT_EQ(r.microphone().stopCalls, 1);
    EXPECT_EQ(r.writer->startWritingCalls, 0);
    EXPECT_EQ(r.writer->finishCalls, 0);
    EXPECT_TRUE(r.out.empty());
}

TEST(ScreenrecRecorder, AStopFinishesTheMovieAtTheStopOnceHoweverOftenItComes) {
    Recording r(true);
    r.stream->deliver(frameAt(100.5));
    r.microphone().deliver(sound(pcm(480), 100.5));
    r.clock->advance(2);  // a still screen: no frame since the first
    // Keeps the first stop pending until completeStop, so that the second finish arrives while the
    // first is still under way. The third, after the exit, covers a recorder that has already
    // ended.
    r.stream->holdStopCompletion = true;
    r.recorder->finish();
    // Moves the clock to 103, so an end wrongly taken from the second stop would show as 103
    // instead of 102.
    r.clock->advance(1);
    r.recorder->finish();
    r.stream->completeStop();
    r.waitForExit();
    r.recorder->finish();

    EXPECT_EQ(r.stream->stopCalls, 1);
    EXPECT_EQ(r.writer->finishCalls, 1);
    EXPECT_EQ(r.finished, 1);
    EXPECT_EQ(r.exits, std::vector<int>{0});
    EXPECT_TRUE(r.video->finished);
    EXPECT_TRUE(r.audio->finished);
    EXPECT_EQ(r.microphone().stopCalls, 1);
    EXPECT_FALSE(r.microphone().running);
    // The movie lasts until the first stop, not just to the last frame.
    ASSERT_TRUE(r.writer->sessionEnd);
    EXPECT_TRUE(*r.writer->sessionEnd == scripted::TestClock::hostTimeAt(102));
    // The tap is gone: later buffers are not appended to a finished track.
    r.microphone().deliver(sound(pcm(480), 103));
    // The one buffer is that of 100.5, delivered before the stop.
    EXPECT_EQ(r.audio->appended.size(), 1u);
}

// Exit 0 after a stop, as ever; but a movie that failed on the way or at its
// end is never passed off as a whole one.
TEST(ScreenrecRecorder, AMovieThatFailedSaysSoOnStandardError) {
    struct Case {
        const char* name;
        bool failWhileWriting;
        bool failFinishing;
        std::vector<std::string> err;
    };
    // One picture is delivered in each case, so there is a started movie to finish. The exit code
    // is 0 in all three, and a failure shows on standard error alone, as exactly one line
    // whichever way it happened.
    for (const Case& c : {Case{"whole", false, false, {}},
                          Case{"failed while writing", true, false, {"error: No space left on device"}},
                          Case{"failed at the end", false, true, {"error: No space left on device"}}}) {
        SCOPED_TRACE(c.name);
        Recording r(false);
        r.stream->deliver(frameAt(100.5));
        const Error full{"FFmpeg", 28, "No space left on device"};
        // Fails the writer after its first picture and before the stop, whereas the next line lets
        // writing go well and makes the closing step fail.
        if (c.failWhileWriting) r.writer->failWhileWriting(full);
        if (c.failFinishing) r.writer->failFinishingWith = full;
        r.recorder->finish();
        r.waitForExit();
        EXPECT_EQ(r.exits, std::vector<int>{0});
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace kavlin::screenrec
