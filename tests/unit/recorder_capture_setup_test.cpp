// The capture set-up: what is recorded, at which size, and how it fails.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/scripted/cursor_service.h"
#include "platform/scripted/input_event_tap.h"
#include "platform/scripted/input_pointer.h"
#include "platform/scripted/scripted_audio_capture.h"
#include "platform/scripted/scripted_camera.h"
#include "platform/scripted/scripted_movie_writer.h"
#include "platform/scripted/scripted_screen_capture.h"
#include "platform/scripted/scripted_system_audio.h"
#include "platform/scripted/scripted_window_server.h"
#include "platform/scripted/test_clock.h"
#include "recorder/capture_setup.h"

namespace kavlin {
namespace {

// Each expected value follows three steps: round, drop the low bit, then raise anything under 2 to
// 2. So 1919.6 rounds to 1920 and stays, 801 drops to 800, and 1.2 rounds to 1, drops to 0 and is
// raised to 2. The 3.5 case tells rounding from cutting: cutting would give 3 and then 2, not 4.
// Zero and negative input also end at 2, which is why a tiny crop still yields a legal picture
// size.
TEST(EvenDimension, RoundsHalfAwayThenClearsTheLowBit) {
    struct Case {
        double in;
        int32_t out;
    };
    for (Case c : {Case{1919.6, 1920},
                   {1921, 1920},
                   {1.2, 2},
                   {0, 2},
                   {-2.5, 2},
                   {2.5, 2},
                   {3.5, 4},
                   {801, 800},
                   {451, 450},
                   {3024, 3024}})
        EXPECT_EQ(evenDimension(c.in), c.out) << c.in;
    // The result is an optional, and these inputs leave it empty instead of clamping: the first
    // two are not finite, and 1e12 does not fit in int32_t. Callers have to check before using the
    // number; the "size" case among the failures below shows the message that results.
    EXPECT_FALSE(evenDimension(NAN));
    EXPECT_FALSE(evenDimension(INFINITY));
    EXPECT_FALSE(evenDimension(1e12));
}

// The host's application as the process table tells it.
struct KnownApplications final : RunningApplications {
    std::optional<RunningApplication> application(int32_t processID) override {
        // The same 4242 is handed to the set-up as the last member of CaptureSetupPlatform in
        // SetupRun::run. The system sound test depends on the pair: the id "com.example.host"
        // found here decides which applications are left out.
        if (processID == 4242) return RunningApplication{4242, "Host", "com.example.host"};
        return std::nullopt;
    }
};

// Runs one capture set-up against scripted services. A test changes the public fields, calls run()
// once, then reads what the services and callbacks recorded. The services are shared pointers so
// that the test and the set-up look at the same objects. The callbacks built in run() capture
// this, so a SetupRun must stay in place and outlive the recorder it returns; the tests that keep
// the recorder declare it after the SetupRun, so it is destroyed first.
struct SetupRun {
    std::shared_ptr<scripted::ScriptedCaptureService> capture = std::make_shared<scripted::ScriptedCaptureService>();
    // The computer's sound; a run may take it away.
    std::shared_ptr<scripted::ScriptedSystemAudioCapture> sound = std::make_shared<scripted::ScriptedSystemAudioCapture>();
    // When false, run() passes a null sound service to the set-up; the sound object itself stays,
    // so a test can still look at it.
    bool soundService = true;
    std::shared_ptr<scripted::ScriptedMovieWriting> writing = std::make_shared<scripted::ScriptedMovieWriting>();
    std::shared_ptr<scripted::ScriptedWindowServer> windows = std::make_shared<scripted::ScriptedWindowServer>();
    std::shared_ptr<scripted::ScriptedAudioCaptureDevices> microphones =
        std::make_shared<scripted::ScriptedAudioCaptureDevices>();
    RecorderConfiguration configuration;
    // A list of pairs rather than a map, because tests check the order in which events were
    // reported.
    std::vector<std::pair<std::string, EventFields>> events;
    // Message and exit code of the fatal failure, empty when the set-up went through. A later
    // failure would overwrite an earlier one.
    std::optional<std::pair<std::string, int>> failure;
    // Counts calls of the hook that receives the finished recorder: the tests expect 1 after a
    // good set-up and 0 after a failed one.
    int handlersInstalled = 0;
    // What the input recorder was given.
    std::optional<RecorderConfiguration> inputConfiguration;
    // With these taps a real input recorder runs, else none.
    std::shared_ptr<scripted::ScriptedEventTapService> taps;
    std::vector<std::string> warnings;

    // The defaults describe a set-up that succeeds, so a test changes only what it is about.
    // Display 69 comes first in the list and is the one recorded when the configuration names
    // none.
    SetupRun() {
        configuration.outputFile = "/tmp/kavlin-setup-test.mov";
        configuration.eventsFile = "/tmp/kavlin-setup-test.json";
        configuration.scaleFactor = 1;
        configuration.frameRate = 60;
        // A HiDPI panel of two pixels a point, and a monitor beside it
        // that does not tell its pixels.
        capture->content.displays = {Display{69, 0, 0, 1512, 982, 3024, 1964}, Display{70, 1512, 0, 1920, 1080}};
        // Window 11 has odd sides on purpose: 301x201 becomes 300x200 at scale 1, so a test can
        // tell the window's size from its evened size. Window 12 serves as the one to exclude.
        capture->content.windows = {Window{11, Rect{10, 20, 301, 201}, 100}, Window{12, Rect{0, 0, 50, 50}, 101}};
        microphones->discovered = {CaptureDevice{"roommic", "Room"}};
        // The default microphone is a separate copy of the listed device, so a test that wants no
        // microphone at all has to clear both.
        microphones->defaultMicrophone = microphones->discovered.front();
    }

    // Builds a fresh environment from the current fields and runs the set-up to its end before
    // returning, so tests can check the results at once. Many tests drop the returned recorder and
    // read only what the fields and services hold.
    std::shared_ptr<Recorder> run() {
        RecorderEnvironment environment{
            std::make_shared<scripted::TestClock>(),
            [this](const std::string& type, const EventFields& fields) { events.emplace_back(type, fields); },
            [this](const std::string& message, RecorderExitCode code) {
                // The code is stored as a plain int so that the tests compare it with the process
                // exit numbers, not with the names of the enum.
                failure = {message, static_cast<int>(code)};
            },
            [](RecorderExitCode) {},
            windows,
            [this](InputRecorderSink sink, const RecorderConfiguration& recorded,
                   std::shared_ptr<WindowTracker> tracker) {
                // Recorded before the check for taps, so a test can inspect the configuration
                // handed to the input recorder even when no input recorder is made.
                inputConfiguration = recorded;
                // A null input recorder is an allowed answer: the set-up goes on and reports
                // inputActive as false.
                if (!taps) return std::shared_ptr<InputRecorder>();
                return std::make_shared<InputRecorder>(
                    std::move(sink), recorded, std::move(tracker),
                    InputPlatform{taps, std::make_shared<scripted::ScriptedCursorService>(),
                                  std::make_shared<scripted::ScriptedPointerLocation>()});
            },
            std::make_shared<scripted::ScriptedCameraDevices>(),
            writing,
            microphones,
            [this](const std::string& message) { warnings.push_back(message); },
        };
        // The writing service is given both here and in the environment, so the screen movie and
        // the sound file add to the same lists. Tests rely on the order: inputs[0] is the video
        // track, inputs[1] the microphone if there is one, and the system sound's input comes
        // last.
        CaptureSetupPlatform platform{capture,
                                      writing,
                                      environment,
                                      [this](std::shared_ptr<Recorder>) { ++handlersInstalled; },
                                      soundService ? sound : nullptr,
                                      std::make_shared<KnownApplications>(),
                                      4242};
        return runCaptureSetup(configuration, platform);
    }

    // The screen stream is the only one a set-up creates here. at() throws when the set-up failed
    // before creating it, so the test fails cleanly instead of reading past the end.
    scripted::ScriptedCaptureStream& stream() { return *capture->streams.at(0); }
    // std::get throws if the first input is not the video track, so this also checks the order in
    // which tracks are added.
    const VideoOutputSettings& videoSettings() {
        return std::get<VideoOutputSettings>(writing->inputs.at(0)->settings);
    }
    // Gives a copy of the first recordingPrepared event's fields, or a null value when it was
    // never reported. Being a copy, it can be indexed with [] without changing the recorded
    // events.
    EventFields prepared() {
        for (auto& [type, fields] : events)
            if (type == "recordingPrepared") return fields;
        return nullptr;
    }
};

// At scale 2 the 1512x982 points of display 69 become 3024x1964, exactly its native pixels, so
// neither the cap nor the evening changes the size.
TEST(CaptureSetup, DisplayIsScaledAndPreparedIsReported) {
    SetupRun s;
    s.configuration.scaleFactor = 2;
    ASSERT_TRUE(s.run());
    EXPECT_FALSE(s.failure);
    EXPECT_EQ(s.stream().configuration.width, 3024);
    EXPECT_EQ(s.stream().configuration.height, 1964);
    EXPECT_EQ(s.stream().filter.display.displayID, 69u);
    EXPECT_FALSE(s.stream().configuration.showsCursor);
    EXPECT_EQ(s.stream().configuration.queueDepth, 8);
    EXPECT_EQ(s.stream().configuration.minimumFrameInterval, MediaTime::make(1, 60));
    EXPECT_EQ(s.videoSettings().width, 3024);
    // Four bits a pixel: 3024 * 1964 * 4 = 23756544. Smaller pictures do not follow this product;
    // see the crop test, where a minimum takes over.
    EXPECT_EQ(s.videoSettings().averageBitRate, int64_t{3024} * 1964 * 4);
    EXPECT_EQ(s.writing->inputs.size(), 1u) << "no microphone track";
    EXPECT_TRUE(s.writing->inputs[0]->expectsRealTime);
    EXPECT_EQ(s.handlersInstalled, 1);
    // The whole object is compared, so a field added to the event or left out of it fails here.
    // inputActive is false because no taps were set and the factory returned no input recorder.
    EXPECT_EQ(s.prepared(),
              (EventFields{{"inputActive", false}, {"windowCapture", false}, {"width", 3024}, {"height", 1964}}));
}

// The movie is never larger than what it shows has pixels: a scale that asks
// for more records the native size, a fractional one the monitor's own
// pixels, and recordingPrepared tells the size recorded.
TEST(CaptureSetup, NoSideExceedsTheNativePixels) {
    // An empty crop and window means the whole display is recorded. Width and height are the
    // expected movie size in pixels, after capping and evening.
    struct Case {
        const char* name;
        Display display;
        double scale;
        std::optional<Rect> crop;
        std::optional<Rect> window;
        int width;
        int height;
    };
    // The last two numbers are the display's pixels and the two before them its size in points.
    // Here they are equal, so one point is one pixel and scale 2 must not enlarge the picture.
    const Display x11At4k{7, 0, 0, 3840, 2160, 3840, 2160};
    const Display retina{69, 0, 0, 1512, 982, 3024, 1964};
    // The two fractional displays differ by one point of width. 1707 * 1.5 = 2560.5 overshoots the
    // 2560 pixels and is capped. 1706 * 1.5 = 2559 would be evened to 2558, yet 2560 is expected:
    // a scale that matches the monitor's own up to the rounding of its points records the native
    // pixels.
    const Display fractionalRounded{5, 0, 0, 1707, 960, 2560, 1440};
    const Display fractionalCut{5, 0, 0, 1706, 960, 2560, 1440};
    // Without pixel sizes there is nothing to cap against, so 1280x720 at scale 2 gives 2560x1440.
    const Display untold{9, 0, 0, 1280, 720};
    // Some sizes traced: 982 * 1.5 = 1473 is evened to 1472. 1706 * 1.25 = 2132.5 rounds to 2133
    // and is evened to 2132, so a scale clearly below the native one is kept. A crop 801 points
    // wide gives 1602 on two pixels a point, at scale 2 and at scale 4 alike, because the density
    // caps it. The window at scale 3 is capped the same way: 301 * 2 = 602.
    const Case cases[] = {
        {"X pixels at scale 2", x11At4k, 2, {}, {}, 3840, 2160},
        {"X pixels at scale 1", x11At4k, 1, {}, {}, 3840, 2160},
        {"two pixels a point at scale 2", retina, 2, {}, {}, 3024, 1964},
        {"two pixels a point at scale 3", retina, 3, {}, {}, 3024, 1964},
        {"two pixels a point at scale 1.5", retina, 1.5, {}, {}, 2268, 1472},
        {"two pixels a point at scale 1", retina, 1, {}, {}, 1512, 982},
        {"fractional points rounded up, scale 1.5", fractionalRounded, 1.5, {}, {}, 2560, 1440},
        {"fractional points cut, scale 1.5", fractionalCut, 1.5, {}, {}, 2560, 1440},
        {"fractional points at scale 1.25", fractionalCut, 1.25, {}, {}, 2132, 1200},
        {"fractional points at an infinite scale", fractionalCut, INFINITY, {}, {}, 2560, 1440},
        {"pixels untold at scale 2: the host's scale alone", untold, 2, {}, {}, 2560, 1440},
        {"crop at scale 2 on X pixels", x11At4k, 2, Rect{100, 100, 801, 451}, {}, 800, 450},
        {"crop at scale 2, two pixels a point", retina, 2, Rect{100, 100, 801, 451}, {}, 1602, 902},
        {"crop at scale 4, two pixels a point", retina, 4, Rect{100, 100, 801, 451}, {}, 1602, 902},
        {"window at scale 2 on X pixels", x11At4k, 2, {}, Rect{10, 20, 301, 201}, 300, 200},
        {"window at scale 3, two pixels a point", retina, 3, {}, Rect{10, 20, 301, 201}, 602, 402},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh run for each case, since the scripted services collect streams and inputs and
        // the helpers read the first of each.
        SetupRun s;
        s.capture->content.displays = {c.display};
        s.configuration.scaleFactor = c.scale;
        s.configuration.cropRect = c.crop;
        // The window replaces the default list and keeps id 11, so that the configuration's
        // windowId finds it.
        if (c.window) {
            s.capture->content.windows = {Window{11, *c.window, 100}};
            s.configuration.windowId = 11;
        }
        ASSERT_TRUE(s.run());
        ASSERT_FALSE(s.failure) << s.failure->first;
        EXPECT_EQ(s.stream().configuration.width, c.width);
        EXPECT_EQ(s.stream().configuration.height, c.height);
        // The stream, the encoder and the event have to agree on the size; a mismatch would scale
        // the picture or mislead the host about the movie it gets.
        EXPECT_EQ(s.videoSettings().width, c.width);
        EXPECT_EQ(s.videoSettings().height, c.height);
        EXPECT_EQ(s.prepared()["width"], c.width);
        EXPECT_EQ(s.prepared()["height"], c.height);
    }
}

// A window takes the pixel density of the display it is on, not of the one
// the configuration names.
TEST(CaptureSetup, AWindowIsMeasuredOnTheDisplayUnderIt) {
    // The window starts at x 1600, and display 70 covers x from 1512 to 3432, so it lies on
    // display 70 although the configuration names 69. Measured with the two pixels a point of 69,
    // it would come out as 800x600.
    SetupRun s;
    s.configuration.scaleFactor = 2;
    s.configuration.displayId = 69;
    // The default display 70 tells no pixels, and then the scale of 2 would apply uncapped.
    // Setting them equal to its points gives the density of one that the expected size rests on.
    s.capture->content.displays[1].pixelWidth = 1920;
    s.capture->content.displays[1].pixelHeight = 1080;
    s.capture->content.windows = {Window{11, Rect{1600, 100, 400, 300}, 100}};
    s.configuration.windowId = 11;
    ASSERT_TRUE(s.run());
    EXPECT_EQ(s.stream().configuration.width, 400) << "display 70 has one pixel a point";
    EXPECT_EQ(s.stream().configuration.height, 300);
}

// A scale of 0.5 is raised to 1, so 1920 points give 1920 pixels and not 960. A frame rate of 0 is
// raised to 1, which keeps the frame interval from becoming a division by zero.
TEST(CaptureSetup, SmallScaleCountsAsOneAndZeroFrameRateAsOnePerSecond) {
    SetupRun s;
    s.configuration.scaleFactor = 0.5;
    s.configuration.frameRate = 0;
    s.configuration.displayId = 70;
    s.run();
    EXPECT_EQ(s.stream().configuration.width, 1920);
    EXPECT_EQ(s.stream().configuration.minimumFrameInterval, MediaTime::make(1, 1));
    // 1920 * 1080 * 4 = 8294400, just above the minimum bit rate of 8000000, so the product itself
    // is used.
    EXPECT_EQ(s.videoSettings().averageBitRate, 8294400);
}

TEST(CaptureSetup, CropIsTheSourceRectangleWithEvenScaledSize) {
    SetupRun s;
    s.configuration.cropRect = Rect{100.5, 50, 801, 451};
    s.configuration.displayId = 12345;  // names no display: the first one is recorded
    s.run();
    // The source rectangle keeps its fraction and its odd sides, as it is in points of the
    // display. Only the output size is evened, from 801x451 to 800x450.
    EXPECT_EQ(s.stream().configuration.sourceRect, (Rect{100.5, 50, 801, 451}));
    EXPECT_EQ(s.stream().configuration.width, 800);
    EXPECT_EQ(s.stream().configuration.height, 450);
    EXPECT_EQ(s.stream().filter.display.displayID, 69u);
    // 800 * 450 * 4 would be 1440000; the expected 8000000 is the least bit rate the set-up asks
    // for.
    EXPECT_EQ(s.videoSettings().averageBitRate, 8000000);
}

// The crop and the exclusion are valid and would take effect on a display. The size tells that the
// crop was dropped: 300x200 comes from window 11, where the crop would give 100x100.
TEST(CaptureSetup, WindowModeIgnoresCropAndExclusions) {
    SetupRun s;
    s.configuration.windowId = 11;
    s.configuration.cropRect = Rect{0, 0, 100, 100};
    s.configuration.excludedWindowIds = {12};
    s.run();
    EXPECT_EQ(s.stream().filter.kind, ContentFilter::Kind::SingleWindow);
    EXPECT_EQ(s.stream().filter.window->windowID, 11u);
    EXPECT_FALSE(s.stream().configuration.sourceRect);
    EXPECT_EQ(s.stream().configuration.width, 300);
    EXPECT_EQ(s.stream().configuration.height, 200);
    EXPECT_EQ(s.prepared()["windowCapture"], true);
}

// A capture that cuts the window out of its display's pictures (sway's
// outputs) is told where the window is now, as the window server says.
TEST(CaptureSetup, WindowModeTellsTheStreamWhereTheWindowIsNow) {
    SetupRun s;
    const Rect initial{10, 20, 301, 201};
    // The frame is read from the window server, not from the capture content, so window 11 has to
    // be known in both places.
    s.windows->setWindows({WindowInfo{11, 100, "app", "w", initial, 0, true}});
    s.configuration.windowId = 11;
    // Kept until the end of the test, so the recorder is still alive when windowFrame is called
    // below.
    std::shared_ptr<Recorder> recorder = s.run();
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(s.stream().filter.windowFrame);
    EXPECT_EQ(s.stream().filter.windowFrame(), initial);

    const Rect moved{400, 300, 320, 240};
    // Nothing is run again after the move: windowFrame has to ask the window server at each call
    // rather than return the frame found at set-up.
    s.windows->moveWindow(11, moved);
    EXPECT_EQ(s.stream().filter.windowFrame(), moved);
}

// A window id that matches nothing is no failure: the display is recorded, and the settings that
// window mode ignores count again. The event must then say windowCapture false, since it reports
// what is recorded, not what was asked for.
TEST(CaptureSetup, UnknownWindowFallsBackToTheDisplayWithItsCropAndExclusions) {
    SetupRun s;
    s.configuration.windowId = 999;
    s.configuration.cropRect = Rect{0, 0, 100, 0.4};
    // 12 is a window in the content and 4000 is not; the unknown id is dropped without a failure,
    // which leaves one excluded window.
    s.configuration.excludedWindowIds = {12, 4000};
    s.run();
    EXPECT_EQ(s.stream().filter.kind, ContentFilter::Kind::DisplayExcludingWindows);
    ASSERT_EQ(s.stream().filter.excludedWindows.size(), 1u);
    EXPECT_EQ(s.stream().filter.excludedWindows[0].windowID, 12u);
    // A crop height of 0.4 rounds to 0 and is raised to the smallest even size, 2.
    EXPECT_EQ(s.stream().configuration.height, 2);
    EXPECT_EQ(s.prepared()["windowCapture"], false);
}

TEST(CaptureSetup, MicrophoneTrackHasTheAacSettings) {
    SetupRun s;
    s.configuration.microphone = true;
    s.run();
    // An assertion that stops the test, because the next line indexes the second input. The
    // microphone comes after the video track.
    ASSERT_EQ(s.writing->inputs.size(), 2u);
    auto audio = std::get<AudioOutputSettings>(s.writing->inputs[1]->settings);
    EXPECT_EQ(audio.formatID, 0x61616320u);
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channelCount, 1);
    EXPECT_EQ(audio.encoderBitRate, 128000);
}

TEST(CaptureSetup, FailuresEndWithTheirMessageAndCode) {
    struct Case {
        const char* name;
        // Breaks one thing in an otherwise working run, so the failure can only come from that
        // change.
        std::function<void(SetupRun&)> arrange;
        std::string message;
        // 3 marks a configuration that does not fit the display, 4 a preparation that failed, and
        // 5 a track the writer refused. The test for a stream that does not start adds 6.
        int code;
    };
    std::vector<Case> cases = {
        {"content error",
         [](SetupRun& s) {
             s.capture->contentError = Error{"X11", 1, "Cannot open display :9"};
         },
         "Recorder preparation failed: Cannot open display :9", 4},
        {"no display", [](SetupRun& s) { s.capture->content.displays.clear(); }, "Selected display is unavailable", 4},
        {"writer",
         [](SetupRun& s) {
             s.writing->createError = Error{"FFmpeg", 2, "No such file or directory"};
         },
         "Recorder preparation failed: No such file or directory", 4},
        {"video input",
         [](SetupRun& s) {
             s.writing->configureWriter = [](scripted::ScriptedMovieWriter& w) { w.refuseInputsOf = MediaType::Video; };
         },
         "Cannot create video track", 5},
        {"microphone input",
         [](SetupRun& s) {
             // Without asking for a microphone no audio input would be requested, and the refusal
             // on the next line would never be met.
             s.configuration.microphone = true;
             s.writing->configureWriter = [](scripted::ScriptedMovieWriter& w) { w.refuseInputsOf = MediaType::Audio; };
         },
         "Cannot create microphone track", 5},
        {"size",
         [](SetupRun& s) {
             // The width of 1e12 does not fit in int32_t, so evenDimension gives no value and the
             // set-up has to stop with a message of its own.
             s.capture->content.windows = {Window{11, Rect{0, 0, 1e12, 100}, 100}};
             s.configuration.windowId = 11;
         },
         "Recorder preparation failed: the capture size is out of range", 4},
        {"crop beside the display",
         [](SetupRun& s) {
             // Display 69 covers x from 0 up to 1512, so a crop that starts at 1512 only touches
             // its edge. Nothing is left after clipping, which counts as outside.
             s.configuration.cropRect = Rect{1512, 0, 100, 100};
         },
         "Invalid recorder configuration: \"cropRect\" lies outside the display (1512x982 points)", 3},
        {"crop above the display",
         [](SetupRun& s) {
             // From -50 with a height of 50 the crop ends at y 0, again touching the edge without
             // overlapping.
             s.configuration.cropRect = Rect{0, -50, 100, 50};
         },
         "Invalid recorder configuration: \"cropRect\" lies outside the display (1512x982 points)", 3},
        {"events file in no folder", [](SetupRun& s) { s.configuration.eventsFile = "/kavlin-no-such-folder/e.json"; },
         "Recorder preparation failed: the events file cannot be written: no file can be made at "
         "\"/kavlin-no-such-folder/e.json\": No such file or directory",
         4},
        {"events file is a folder", [](SetupRun& s) { s.configuration.eventsFile = "/tmp"; },
         "Recorder preparation failed: the events file cannot be written: \"/tmp\" is a folder", 4},
        {"events file without a name", [](SetupRun& s) { s.configuration.eventsFile = ""; },
         "Recorder preparation failed: the events file cannot be written: the path is empty", 4},
        {"larger than H.264 allows",
         [](SetupRun& s) {
             // Both sides are below 16384, so it is the area that fails: 9072 * 5892 = 53452224
             // pixels against 8192 * 4352 = 35651584.
             s.capture->content.displays = {Display{69, 0, 0, 9072, 5892}};
         },
         "Recorder preparation failed: the movie would be 9072x5892 pixels, larger than H.264 can encode (at most "
         "8192x4352 pixels in all, 16384 on a side)",
         4},
    };
    for (const Case& c : cases) {
        SetupRun s;
        c.arrange(s);
        s.run();
        ASSERT_TRUE(s.failure) << c.name;
        EXPECT_EQ(*s.failure, std::make_pair(c.message, c.code)) << c.name;
        // A failed set-up must not hand a recorder to the handlers, or they would act on one that
        // never got ready.
        EXPECT_EQ(s.handlersInstalled, 0) << c.name;
    }
}

TEST(CaptureSetup, CropIsClippedToTheDisplayForTheStreamAndTheInput) {
    struct Case {
        const char* name;
        Rect crop;
        Rect recorded;
        int width;
        int height;
    };
    const Case cases[] = {
        {"on the display", {100.5, 50, 801, 451}, {100.5, 50, 801, 451}, 800, 450},
        {"over the top left", {-100.5, -20, 400.5, 220}, {0, 0, 300, 200}, 300, 200},
        {"over the bottom right", {1400, 900, 500, 500}, {1400, 900, 112, 82}, 112, 82},
        {"larger than the display", {-1, -1, 5000, 5000}, {0, 0, 1512, 982}, 1512, 982},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupRun s;
        s.configuration.captureInput = true;
        s.configuration.cropRect = c.crop;
        s.run();
        ASSERT_FALSE(s.failure) << s.failure->first;
        const Rect& r = c.recorded;
        EXPECT_EQ(s.stream().configuration.sourceRect, (Rect{r.x, r.y, r.width, r.height}));
        EXPECT_EQ(s.stream().configuration.width, c.width);
        EXPECT_EQ(s.stream().configuration.height, c.height);
        // The input recorder must get the clipped crop, not the configured one: with the origin
        // left at -100.5, mouse positions would be shifted against the picture.
        ASSERT_TRUE(s.inputConfiguration && s.inputConfiguration->cropRect);
        const Rect& input = *s.inputConfiguration->cropRect;
        EXPECT_EQ((Rect{input.x, input.y, input.width, input.height}), (Rect{r.x, r.y, r.width, r.height}))
            << "the mouse is placed on the picture as recorded";
    }
}

// inputActive tells whether the presses over every window are recorded: a
// tap that misses some (X11's through Xwayland on a Wayland session) records
// the positions, and standard error says which presses are missed.
TEST(CaptureSetup, InputIsActiveOnlyWhenEveryPressIsSeen) {
    struct Case {
        const char* name;
        bool captureInput;
        bool refused;
        // The sentence a tap gives for the presses it misses; empty means it misses none.
        std::optional<std::string> unseen;
        bool active;
    };
    const Case cases[] = {
        {"a tap that sees every press", true, false, std::nullopt, true},
        {"a tap that misses presses", true, false, "Mouse presses are recorded only over X clients", false},
        {"a tap refused", true, true, std::nullopt, false},
        {"no input asked for", false, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupRun s;
        s.configuration.captureInput = c.captureInput;
        // Taps are supplied in the last case too, so input is inactive there because it was not
        // asked for and not for want of a service.
        s.taps = std::make_shared<scripted::ScriptedEventTapService>();
        if (c.refused) s.taps->refuse();
        if (c.unseen) s.taps->onCreate = [&](scripted::ScriptedEventTap& tap) { tap.missPresses(*c.unseen); };
        std::shared_ptr<Recorder> recorder = s.run();
        ASSERT_TRUE(recorder);
        ASSERT_FALSE(s.failure) << s.failure->first;
        ASSERT_TRUE(s.prepared().is_object());
        EXPECT_EQ(s.prepared()["inputActive"], c.active);
        // The tap's own sentence has to arrive unchanged and once. A refused tap adds no warning
        // here; it shows only in inputActive.
        EXPECT_EQ(s.warnings, c.unseen ? std::vector<std::string>{*c.unseen} : std::vector<std::string>{});
        // lastTap can be empty, since a tap may be refused or never asked for, hence the check.
        if (s.taps->lastTap) s.taps->lastTap->invalidate();
    }
}

// Display 70 is used because it does not start at 0: bounds taken from the first display, or
// without the origin, would differ from {1512, 0, 1920, 1080}.
TEST(CaptureSetup, DisplayBoundsDefaultToTheRecordedDisplay) {
    SetupRun absent;
    absent.configuration.displayId = 70;
    absent.run();
    ASSERT_TRUE(absent.inputConfiguration && absent.inputConfiguration->displayBounds);
    const Rect& own = *absent.inputConfiguration->displayBounds;
    EXPECT_EQ((Rect{own.x, own.y, own.width, own.height}), (Rect{1512, 0, 1920, 1080}));

    SetupRun given;
    given.configuration.displayId = 70;
    given.configuration.displayBounds = Rect{1, 2, 3, 4};
    given.run();
    ASSERT_TRUE(given.inputConfiguration && given.inputConfiguration->displayBounds);
    const Rect& host = *given.inputConfiguration->displayBounds;
    EXPECT_EQ((Rect{host.x, host.y, host.width, host.height}), (Rect{1, 2, 3, 4})) << "the host's bounds win";
}

TEST(CaptureSetup, StreamThatDoesNotStartIsFatal) {
    SetupRun s;
    // The hook marks the new stream so that creating it succeeds and only its start fails, which
    // is a different path from the errors in the failure table.
    s.capture->createStreamHook = [](scripted::ScriptedCaptureStream& stream) {
        stream.startError = Error{"X11", 3, "the display went away"};
    };
    s.run();
    ASSERT_TRUE(s.failure);
    EXPECT_EQ(*s.failure, std::make_pair(std::string("ScreenCaptureKit: the display went away"), 6));
    // recordingPrepared must not be reported before the stream has started, as the host would take
    // the recording for running.
    EXPECT_TRUE(s.prepared().is_null());
}

}  // namespace
}  // namespace kavlin

namespace kavlin {
namespace {

// Missing sound and camera are each reported by an event of their own and do not stop the screen
// recording. The order matters: both failures come before recordingPrepared, so the host knows
// what is absent when it learns that the recording is ready.
TEST(CaptureSetup, PathsWithoutTheirServiceAreReportedNotPretended) {
    SetupRun s;
    s.soundService = false;
    s.configuration.systemAudioFile = "/tmp/kavlin-setup-test.m4a";
    s.configuration.cameraFile = "/tmp/kavlin-setup-test-camera.mov";
    s.run();
    EXPECT_FALSE(s.failure);
    std::vector<std::string> types;
    for (auto& [type, fields] : s.events) types.push_back(type);
    EXPECT_EQ(types, (std::vector<std::string>{"systemAudioFailed", "cameraFailed", "recordingPrepared"}));
    EXPECT_EQ(s.events[0].second["message"], "No system audio stream");
    EXPECT_EQ(s.capture->streams.size(), 1u);
}

// An application is left out if its id equals the host's or continues it after a dot. So 100 and
// 101 go, while 102 stays: "com.example.hostile" begins with the same letters but has no dot after
// "host".
TEST(CaptureSetup, SystemSoundLeavesOutTheHostAndApplicationsThatExtendItsId) {
    SetupRun s;
    s.capture->content.applications = {Application{100, "com.example.host"},
                                       Application{101, "com.example.host.renderer"},
                                       Application{102, "com.example.hostile"},
                                       Application{103, "org.other"}};
    s.configuration.systemAudioFile = "/tmp/kavlin-setup-test.m4a";
    s.configuration.displayId = 70;
    s.run();
    EXPECT_FALSE(s.failure);
    EXPECT_EQ(s.capture->streams.size(), 1u) << "the sound is no screen stream";
    ASSERT_EQ(s.sound->streams.size(), 1u);
    const scripted::ScriptedSystemAudioStream& system = *s.sound->streams[0];
    std::vector<int32_t> excluded;
    for (const Application& application : system.settings.excludedApplications)
        excluded.push_back(application.processID);
    // The parent has no window, yet its own processes are the host's too.
    EXPECT_EQ(excluded, (std::vector<int32_t>{100, 101, 4242}));
    EXPECT_TRUE(system.settings.excludesCurrentProcess);
    EXPECT_EQ(system.settings.sampleRate, 48000);
    EXPECT_EQ(system.settings.channelCount, 2);

    ASSERT_EQ(s.events.size(), 2u);
    EXPECT_EQ(s.events[0].first, "systemAudio");
    EXPECT_EQ(s.events[0].second, (EventFields{{"file", "/tmp/kavlin-setup-test.m4a"}}));
    // The screen movie's writer is made first, so index 1 is the one for the sound file.
    ASSERT_EQ(s.writing->writers.size(), 2u);
    EXPECT_EQ(s.writing->writers[1]->type, FileType::AppleM4A);
    // No microphone was asked for, so the last input in the shared list belongs to the sound file.
    const auto& settings = std::get<AudioOutputSettings>(s.writing->inputs.back()->settings);
    EXPECT_EQ(settings.formatID, AudioOutputSettings::kFormatAAC);
    EXPECT_EQ(settings.sampleRate, 48000);
    EXPECT_EQ(settings.channelCount, 2);
    EXPECT_EQ(settings.encoderBitRate, 192000);
    EXPECT_TRUE(s.writing->inputs.back()->expectsRealTime);
    EXPECT_EQ(s.sound->streams[0]->startCalls, 1) << "started after the screen stream";
}

// The sound service is available in this run; the missing file name alone keeps it unused.
TEST(CaptureSetup, WithoutASystemAudioFileThereIsNoSecondStream) {
    SetupRun s;
    s.run();
    EXPECT_EQ(s.capture->streams.size(), 1u);
    EXPECT_TRUE(s.sound->streams.empty());
    EXPECT_EQ(s.writing->writers.size(), 1u);
}

// Unlike a missing camera or system sound, a microphone that was asked for and cannot record is
// fatal. The camera file is set in each case, so the single systemAudio event also proves that the
// camera was not reached.
TEST(CaptureSetup, AMicrophoneThatCannotRecordEndsThePreparationBeforeTheCamera) {
    struct Case {
        const char* name;
        std::function<void(scripted::ScriptedAudioCaptureDevices&)> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"no microphone at all",
         [](scripted::ScriptedAudioCaptureDevices& m) {
             m.discovered.clear();
             m.defaultMicrophone.reset();
         },
         "Microphone not found"},
        {"microphones but no default", [](scripted::ScriptedAudioCaptureDevices& m) { m.defaultMicrophone.reset(); },
         "Microphone not found"},
        {"the device cannot be opened",
         [](scripted::ScriptedAudioCaptureDevices& m) {
             // Here the device is found but opening it fails; the next case gets further and fails
             // when the session starts. Both errors reach the message behind the same prefix.
             m.inputError = Error{"PulseAudio", 5, "No such entity"};
         },
         "No such entity"},
        {"the stream does not start",
         [](scripted::ScriptedAudioCaptureDevices& m) {
             m.createSessionHook = [](scripted::ScriptedDeviceSession& s) {
                 s.startError = Error{"PulseAudio", 9, "Cannot record the microphone roommic: Entity killed"};
             };
         },
         "Cannot record the microphone roommic: Entity killed"},
    };
    for (const Case& c : cases) {
        SetupRun s;
        s.configuration.microphone = true;
        s.configuration.systemAudioFile = "/tmp/kavlin-setup-test.m4a";
        s.configuration.cameraFile = "/tmp/kavlin-setup-test-camera.mov";
        c.arrange(*s.microphones);
        s.run();
        ASSERT_TRUE(s.failure) << c.name;
        // The code is 4, not the 5 of a refused microphone track: here the device fails, there the
        // movie writer.
        EXPECT_EQ(*s.failure, std::make_pair("Recorder preparation failed: " + c.message, 4)) << c.name;
        ASSERT_EQ(s.events.size(), 1u) << c.name << ": system audio is prepared before the microphone fails";
        EXPECT_EQ(s.events[0].first, "systemAudio") << c.name;
        EXPECT_FALSE(s.inputConfiguration) << c.name << ": no input recorder after a microphone failure";
        EXPECT_EQ(s.handlersInstalled, 0) << c.name;
    }
}

}  // namespace
}  // namespace kavlin
