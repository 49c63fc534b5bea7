// The minimal recorder's set-up: which display at which size, the movie's
// tracks, and each failure's message and exit code.
#include <gtest/gtest.h>

#include "platform/scripted/scripted_audio_capture.h"
#include "platform/scripted/scripted_movie_writer.h"
#include "platform/scripted/scripted_screen_capture.h"
#include "platform/scripted/test_clock.h"
#include "screenrec/setup.h"
#include "screenrec/stream_settings.h"

namespace kavlin::screenrec {
namespace {

// Gives the same scripted mode for whichever display is asked about and notes each identifier, so
// a test can tell which display the set-up looked at.
class ScriptedDisplayModes final : public DisplayModes {
public:
    std::optional<DisplayMode> currentMode(uint32_t displayID) override {
        asked.push_back(displayID);
        return mode;
    }
    // Left empty, it plays a system that knows no mode. The set-up then takes the display's own
    // size as the pixel size.
    std::optional<DisplayMode> mode;
    std::vector<uint32_t> asked;
};

// A scripted platform on which set-up succeeds unless a test changes something before calling
// run(). What the set-up created can then be read from the services' lists.
struct SetupRun {
    std::shared_ptr<scripted::ScriptedCaptureService> capture = std::make_shared<scripted::ScriptedCaptureService>();
    std::shared_ptr<scripted::ScriptedMovieWriting> writing = std::make_shared<scripted::ScriptedMovieWriting>();
    std::shared_ptr<ScriptedDisplayModes> modes = std::make_shared<ScriptedDisplayModes>();
    std::shared_ptr<scripted::ScriptedAudioCaptureDevices> microphones =
        std::make_shared<scripted::ScriptedAudioCaptureDevices>();
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::optional<int> exitCode;

    SetupRun() {
        // Two displays, so that taking the first one is a choice the tests can see.
        capture->content.displays = {Display{7, 0, 0, 1920, 1080}, Display{8, 1920, 0, 1280, 1024}};
        microphones->discovered = {CaptureDevice{"roommic", "Room"}};
        microphones->defaultMicrophone = microphones->discovered.front();
    }

    // The callbacks hold `this`, so the SetupRun must outlive any use of the recorder that is
    // returned.
    std::shared_ptr<ScreenRecorder> run(bool withMic = false) {
        SetupPlatform platform{
            capture,
            writing,
            modes,
            microphones,
            std::make_shared<scripted::TestClock>(),
            {[this](const std::string& line) { out.push_back(line); },
             [this](const std::string& line) { err.push_back(line); },
             [this](ExitCode code) {
                 // This exit returns to its caller, which a real one does not, so a second call
                 // could follow. The first code is kept because a process would have ended with
                 // it.
                 if (!exitCode) exitCode = static_cast<int>(code);
             }},
        };
        return runSetup("/tmp/screenrec-setup.mov", withMic, platform);
    }
};

TEST(ScreenrecSetup, RecordsTheFirstDisplayWholeAtItsPixelSize) {
    struct Case {
        Display display;
        std::optional<DisplayMode> mode;
        int width;
        int height;
        int64_t bitRate;
    };
    // Both sides of the display are multiplied by the mode's first number over its second:
    // 1200/800 is 1.5, so 800 by 600 becomes 1200 by 900. The bit rate is four bits a pixel but at
    // least 8000000: 1200 * 900 * 4 is 4320000 and is raised, while 1920 * 1080 * 4 is 8294400 and
    // stays.
    const Case cases[] = {
        {Display{7, 0, 0, 1920, 1080}, DisplayMode{1920, 1920}, 1920, 1080, 1920 * 1080 * 4},
        {Display{7, 0, 0, 1920, 1080}, std::nullopt, 1920, 1080, 1920 * 1080 * 4},
        // A doubled mode: the movie has the pixels, four bits each.
        {Display{7, 0, 0, 1440, 900}, DisplayMode{2880, 1440}, 2880, 1800, 2880 * 1800 * 4},
        // Below two megapixels the bit rate keeps its floor.
        {Display{7, 0, 0, 1440, 900}, DisplayMode{1440, 1440}, 1440, 900, 8000000},
        {Display{7, 0, 0, 800, 600}, DisplayMode{1200, 800}, 1200, 900, 8000000},
        // H.264 4:2:0 needs even sizes.
        {Display{7, 0, 0, 1367, 769}, std::nullopt, 1366, 768, 8000000},
        // A mode without width counts its pixels against one point.
        {Display{7, 0, 0, 4, 2}, DisplayMode{2, 0}, 8, 4, 8000000},
    };
    for (const Case& c : cases) {
        SetupRun run;
        // The second display has another size and identifier, so picking it by mistake would
        // change the size, the filter and the identifier asked for.
        run.capture->content.displays = {c.display, Display{8, 1920, 0, 640, 480}};
        run.modes->mode = c.mode;
        ASSERT_TRUE(run.run()) << c.display.width;
        // The mode is looked up once, for the chosen display.
        EXPECT_EQ(run.modes->asked, std::vector<uint32_t>{7});
        ASSERT_EQ(run.capture->streams.size(), 1u);
        const auto& stream = *run.capture->streams[0];
        EXPECT_EQ(stream.filter.kind, ContentFilter::Kind::DisplayExcludingWindows);
        EXPECT_EQ(stream.filter.display.displayID, 7u);
        EXPECT_TRUE(stream.filter.excludedWindows.empty());
        EXPECT_EQ(stream.configuration.width, c.width) << c.display.width;
        EXPECT_EQ(stream.configuration.height, c.height) << c.display.width;
        // No source rectangle means the whole display is captured.
        EXPECT_FALSE(stream.configuration.sourceRect);
        EXPECT_TRUE(stream.configuration.minimumFrameInterval == MediaTime::make(1, 60));
        EXPECT_EQ(stream.configuration.queueDepth, 8);
        EXPECT_FALSE(stream.configuration.showsCursor);
        EXPECT_EQ(stream.startCalls, 1);

        ASSERT_EQ(run.writing->writers.size(), 1u);
        EXPECT_EQ(run.writing->writers[0]->type, FileType::QuickTimeMovie);
        EXPECT_EQ(run.writing->writers[0]->path, "/tmp/screenrec-setup.mov");
        ASSERT_EQ(run.writing->inputs.size(), 1u);
        // get_if gives null when the input holds another kind of settings, so this must be checked
        // before the fields are read.
        const auto* video = std::get_if<VideoOutputSettings>(&run.writing->inputs[0]->settings);
        ASSERT_TRUE(video);
        // The movie's size must equal the stream's, or the pictures would have to be scaled on
        // their way in. Both are held against the same expected numbers.
        EXPECT_EQ(video->width, c.width);
        EXPECT_EQ(video->height, c.height);
        EXPECT_EQ(video->averageBitRate, c.bitRate) << c.display.width;
        EXPECT_TRUE(run.writing->inputs[0]->expectsRealTime);
        EXPECT_EQ(run.writing->writers[0]->inputs.size(), 1u);
        EXPECT_TRUE(run.microphones->sessions.empty());
        // Setting up says nothing on standard output: READY waits for the first picture, and none
        // is delivered here.
        EXPECT_TRUE(run.out.empty());
        EXPECT_TRUE(run.err.empty());
        EXPECT_FALSE(run.exitCode);
    }
}

TEST(ScreenrecSetup, TheMicrophoneAddsAnInputThatStoresItsSamplesAsTheyCome) {
    SetupRun run;
    ASSERT_TRUE(run.run(true));
    // The video input is created first and the audio input second, so index 1 below is the sound.
    ASSERT_EQ(run.writing->inputs.size(), 2u);
    EXPECT_EQ(run.writing->inputs[1]->mediaType(), MediaType::Audio);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(run.writing->inputs[1]->settings));
    EXPECT_TRUE(run.writing->inputs[1]->expectsRealTime);
    EXPECT_EQ(run.writing->writers[0]->inputs.size(), 2u);
    ASSERT_EQ(run.microphones->sessions.size(), 1u);
    EXPECT_TRUE(run.microphones->sessions[0]->running);
    EXPECT_TRUE(run.err.empty());
}

TEST(ScreenrecSetup, AMicrophoneThatDoesNotStartIsReportedAndTheRecordingGoesOn) {
    SetupRun run;
    // The hook runs as the session is created, so the error is in place before the set-up tries to
    // start it.
    run.microphones->createSessionHook = [](scripted::ScriptedDeviceSession& s) {
        s.startError = Error{"pulse", 1, "Connection refused"};
    };
    ASSERT_TRUE(run.run(true));
    EXPECT_EQ(run.err, std::vector<std::string>{"mic error: Connection refused"});
    EXPECT_FALSE(run.exitCode);
    EXPECT_EQ(run.capture->streams[0]->startCalls, 1);
    // The audio input was added to the writer before the microphone failed and stays there, so the
    // movie keeps a sound track that receives no samples.
    EXPECT_EQ(run.writing->writers[0]->inputs.size(), 2u);
}

TEST(ScreenrecSetup, EachFailureHasItsLineAndCode) {
    struct Case {
        const char* name;
        // Changes the platform before the run, so that one step of the set-up fails.
        std::function<void(SetupRun&)> script;
        std::string line;
        int code;
    };
    // The scripts and the hooks they install refer to this object instead of copying it, so it has
    // to live until the loop is done.
    const Error error{"x11", 2, "Cannot open display"};
    // Code 4 marks a stream that would not start, code 3 each failure before that. The display and
    // writer cases print a fixed text, while the other three put the error's own message after a
    // prefix.
    const Case cases[] = {
        {"content", [&](SetupRun& r) { r.capture->contentError = error; }, "error: Cannot open display", 3},
        {"no display", [](SetupRun& r) { r.capture->content.displays.clear(); }, "дисплей не найден", 3},
        {"writer", [&](SetupRun& r) { r.writing->createError = error; }, "не удалось создать AVAssetWriter", 3},
        {"attach",
         [&](SetupRun& r) {
             // The stream does not exist until the set-up creates it, so its error can be planted
             // only through the hook.
             r.capture->createStreamHook = [&](scripted::ScriptedCaptureStream& s) { s.addOutputError = error; };
         },
         "error: Cannot open display", 3},
        {"start",
         [&](SetupRun& r) {
             r.capture->createStreamHook = [&](scripted::ScriptedCaptureStream& s) { s.startError = error; };
         },
         "start error: Cannot open display", 4},
    };
    for (const Case& c : cases) {
        SetupRun run;
        c.script(run);
        // Run with the microphone so that the session count shows how far the set-up got. The
        // microphone is opened after the stream's output is attached and before the stream starts,
        // so a failed start leaves one session and the earlier failures leave none.
        run.run(true);
        // Comparing the whole list also proves that no second line follows the first failure.
        EXPECT_EQ(run.err, std::vector<std::string>{c.line}) << c.name;
        EXPECT_EQ(run.exitCode, c.code) << c.name;
        EXPECT_TRUE(run.out.empty()) << c.name;
        // Nothing is started after a set-up failure.
        EXPECT_EQ(run.microphones->sessions.size(), c.code == 4 ? 1u : 0u) << c.name;
    }
}

}  // namespace
}  // namespace kavlin::screenrec
