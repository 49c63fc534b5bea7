// The camera path: choosing the camera and its format, the camera movie's
// settings, failures at preparation, pictures on the screen movie's timeline,
// and finishing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "recorder/media/camera_format.h"
#include "tests/unit/support/recorder_harness.h"

namespace kavlin::testing {
namespace {

using scripted::ScriptedCameraDevice;
using scripted::ScriptedDeviceSession;
using scripted::ScriptedMovieWriter;
using scripted::ScriptedWriterInput;
using scripted::TestClock;

// The lambda handed to the harness may still change these settings, because the recorder is
// prepared only after that lambda has run.
RecorderConfiguration cameraConfiguration() {
    RecorderConfiguration configuration = RecorderHarness::defaultConfiguration();
    configuration.cameraFile = "";  // the harness puts it in its folder
    return configuration;
}

// Returns copies in the order the events were emitted. A type that was not emitted gives an empty
// vector, which is how the tests check that something was not reported.
std::vector<EmittedEvent> eventsOf(RecorderHarness& h, const std::string& type) {
    std::vector<EmittedEvent> found;
    for (const EmittedEvent& event : h.events())
        if (event.type == type) found.push_back(event);
    return found;
}

// These three reach for the first entry because the camera is the sole user of `writing` in these
// tests; the screen movie's writer is `h.writer`. With `at`, a writer, input or session that was
// not made throws instead of reading past the end.
ScriptedMovieWriter& cameraWriter(RecorderHarness& h) { return *h.writing->writers.at(0); }
ScriptedWriterInput& cameraInput(RecorderHarness& h) { return *h.writing->inputs.at(0); }
ScriptedDeviceSession& cameraSession(RecorderHarness& h) { return *h.cameras->sessions.at(0); }

// --- Format selection and the camera movie's settings ---------------------

struct FormatCase {
    const char* name;
    // Each number is the top of one of the format's frame rate ranges, so {15, 120} is a format
    // with two ranges and an empty list is a format that offers no rate.
    std::vector<std::tuple<int, int, std::vector<double>>> formats;  // width, height, max rates
    int chosenIndex;                                                 // -1: none qualifies
    int width, height, frameRate;
    // Four bits per pixel, held between 4,000,000 and 20,000,000: 1280 x 720 x 4 = 3,686,400 is
    // raised to 4,000,000, and 3840 x 2160 x 4 = 33,177,600 is cut to 20,000,000. The frame rate
    // plays no part, as 1080p gives 8,294,400 at both 30 and 60.
    int64_t bitRate;
};

class CameraFormatChoice : public ::testing::TestWithParam<FormatCase> {};

// Follows one choice to each place that must agree on it: the device, the writer input's settings
// and the "camera" event. If one of them used other numbers, the movie would be encoded or
// announced at a size the camera does not deliver.
TEST_P(CameraFormatChoice, ChosenFormatIsAppliedAndGivenToTheWriterAndTheEvent) {
    const FormatCase& c = GetParam();
    std::shared_ptr<ScriptedCameraDevice> camera;
    // The lambda runs before the recorder prepares, so cameras and formats have to be added there
    // to be found. When the constructor returns, preparation is over and its results can be read
    // at once.
    RecorderHarness h(cameraConfiguration(), [&](RecorderHarness& harness) {
        camera = harness.cameras->add("cam-1", "Camera One");
        for (const auto& [width, height, rates] : c.formats) camera->addFormat(width, height, rates);
    });

    // Having no usable format is not a failure: the device is left alone, while the writer and the
    // event still get the default 1280 x 720 at 30.
    if (c.chosenIndex < 0) {
        EXPECT_FALSE(camera->activeFormat) << "the camera keeps its own format";
        EXPECT_FALSE(camera->activeFrameDuration);
    } else {
        // Formats are listed in the order they were added, so the index counts positions in the
        // case's own list, skipped formats included.
        EXPECT_EQ(camera->activeFormat, camera->formatList.at(c.chosenIndex));
        // The duration is built from the rounded rate: a camera offering 29.97 is set to 1/30 of a
        // second.
        EXPECT_EQ(camera->activeFrameDuration, MediaTime::make(1, c.frameRate));
    }

    const auto& settings = std::get<VideoOutputSettings>(cameraInput(h).settings);
    EXPECT_EQ(settings.width, c.width);
    EXPECT_EQ(settings.height, c.height);
    EXPECT_EQ(settings.averageBitRate, c.bitRate);
    EXPECT_TRUE(settings.highProfileAutoLevel);
    EXPECT_EQ(settings.expectedSourceFrameRate, c.frameRate);
    EXPECT_EQ(settings.maxKeyFrameIntervalDuration, 2);
    EXPECT_TRUE(cameraInput(h).expectsRealTime);
    EXPECT_EQ(cameraWriter(h).type, FileType::QuickTimeMovie);
    EXPECT_EQ(cameraWriter(h).path, *h.configuration.cameraFile);

    auto camera_events = eventsOf(h, "camera");
    ASSERT_EQ(camera_events.size(), 1u);
    EXPECT_EQ(camera_events[0].fields,
              (EventFields{{"width", c.width}, {"height", c.height}, {"frameRate", c.frameRate}}));
    EXPECT_TRUE(eventsOf(h, "cameraFailed").empty());
}

// NaN compares false with every number, so a plain "at least 15" check would drop such a format.
// The case that uses it expects the format to be kept and treated as 60.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The cases pin the order of the rules. A format needs a width and height above zero and a rate of
// at least 15, tested before rounding: 14.9 is refused although it would round to 15. Formats up
// to 1080 high come first, the tallest winning; only without one is the shortest of the taller
// ones taken. Between equal heights the higher rate wins, and with equal rates the earlier format.
// The case names become test names, so GoogleTest needs them unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Recorder, CameraFormatChoice,
    ::testing::Values(
        FormatCase{"TallestUpTo1080",
                   {{1280, 720, {60}}, {1920, 1080, {30}}, {3840, 2160, {30}}},
                   1,
                   1920,
                   1080,
                   30,
                   1920 * 1080 * 4},
        FormatCase{"EqualHeightsHigherRateWins", {{1920, 1080, {30}}, {1920, 1080, {60}}}, 1, 1920, 1080, 60, 8294400},
        FormatCase{
            "EqualHeightsEqualRatesEarlierStays", {{1920, 1080, {30}}, {1440, 1080, {30}}}, 0, 1920, 1080, 30, 8294400},
        FormatCase{"RangesAbove60CountAs60", {{1280, 720, {15, 120}}}, 0, 1280, 720, 60, 4000000},
        FormatCase{"RateThatIsNotANumberCountsAs60", {{640, 480, {kNaN}}}, 0, 640, 480, 60, 4000000},
        FormatCase{"NtscRateIsRounded", {{1280, 720, {29.97}}}, 0, 1280, 720, 30, 4000000},
        FormatCase{"OnlyTallerThan1080TheShortest",
                   {{3840, 2160, {30}}, {2560, 1440, {30}}, {3840, 2160, {60}}},
                   1,
                   2560,
                   1440,
                   30,
                   2560 * 1440 * 4},
        FormatCase{
            "UpTo1080BeatsTallerWhateverTheOrder", {{3840, 2160, {60}}, {640, 480, {30}}}, 1, 640, 480, 30, 4000000},
        FormatCase{"TallerUpTo1080Wins", {{1280, 720, {30}}, {640, 480, {60}}}, 0, 1280, 720, 30, 4000000},
        FormatCase{"UhdBitRateIsCapped", {{3840, 2160, {30}}}, 0, 3840, 2160, 30, 20000000},
        FormatCase{"SlowAndEmptyAndZeroSizedFormatsAreSkipped",
                   {{1920, 1080, {14.9}}, {1280, 720, {}}, {0, 720, {30}}, {1280, 0, {30}}, {800, 600, {15}}},
                   4,
                   800,
                   600,
                   15,
                   4000000},
        FormatCase{
            "NothingQualifiesDefaultsTo720p30", {{1920, 1080, {10}}, {1280, 720, {5, 14}}}, -1, 1280, 720, 30, 4000000},
        FormatCase{"NoFormatsAtAll", {}, -1, 1280, 720, 30, 4000000}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// 29.5 and 29.49 lie on either side of the rounding edge, and 59.94 stands for the fractional
// rates that have to become whole before they are used as a frame duration.
TEST(CameraFormat, WholeRatesRoundHalvesAwayFromZero) {
    EXPECT_EQ(wholeFrameRate(29.5), 30);
    EXPECT_EQ(wholeFrameRate(29.49), 29);
    EXPECT_EQ(wholeFrameRate(59.94), 60);
    EXPECT_EQ(wholeFrameRate(15), 15);
}

// --- Choosing the camera --------------------------------------------------

TEST(RecorderCamera, CameraChoice) {
    struct Case {
        const char* name;
        std::vector<std::string> discovered;
        std::optional<std::string> defaultCamera;
        std::optional<std::string> configured;
        std::optional<std::string> expected;  // nothing: "Camera not found"
    };
    // The order is: the configured camera if it was discovered, then the first discovered one,
    // then the system default. Where a fallback among discovered cameras is tested, the default is
    // "b" and the first is "a", so preferring the default would show up as a wrong id.
    const std::vector<Case> cases = {
        {"configured", {"a", "b"}, "a", "b", "b"},
        {"unknownFallsBackToTheFirstNotTheDefault", {"a", "b"}, "b", "gone", "a"},
        {"noneConfiguredTakesTheFirst", {"a", "b"}, "b", std::nullopt, "a"},
        {"nothingDiscoveredTakesTheDefault", {}, "d", "x", "d"},
        {"noCameraAtAll", {}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderConfiguration configuration = cameraConfiguration();
        configuration.cameraDeviceId = c.configured;
        RecorderHarness h(configuration, [&](RecorderHarness& harness) {
            for (const std::string& id : c.discovered) harness.cameras->add(id, "Camera " + id);
            // The default is set apart from the discovered list, so a case can have a default
            // camera while discovery finds nothing.
            if (c.defaultCamera)
                harness.cameras->defaultCamera = std::make_shared<ScriptedCameraDevice>(*c.defaultCamera, "Default");
            // Written before preparation, so the recorder has to remove it. This holds in the case
            // without any camera too, where no new movie would ever replace the old one.
            std::ofstream(*harness.configuration.cameraFile) << "an old recording's camera movie";
        });
        EXPECT_FALSE(std::filesystem::exists(*h.configuration.cameraFile)) << "no old movie passes for this one";
        if (c.expected) {
            ASSERT_EQ(h.cameras->opened.size(), 1u);
            EXPECT_EQ(h.cameras->opened[0]->deviceId(), *c.expected);
            EXPECT_EQ(eventsOf(h, "camera").size(), 1u);
            EXPECT_TRUE(eventsOf(h, "cameraFailed").empty()) << "an unknown camera is not reported";
        } else {
            EXPECT_TRUE(h.cameras->opened.empty());
            EXPECT_EQ(h.eventTypes(), std::vector<std::string>{"cameraFailed"});
            EXPECT_EQ(eventsOf(h, "cameraFailed")[0].fields, (EventFields{{"message", "Camera not found"}}));
        }
    }
}

// --- Failures while preparing ---------------------------------------------

TEST(RecorderCamera, PreparationFailuresAreReportedAndNothingOfTheCameraRuns) {
    struct Case {
        const char* name;
        // Runs before preparation and plants one failure, each case at a different step: opening
        // the device, creating the writer, adding its input, starting the session.
        std::function<void(RecorderHarness&)> script;
        std::string message;
    };
    // Errors from the device or the writer reach the event with their own message. A refused input
    // brings no error along, so the recorder supplies "Cannot write camera" itself.
    const std::vector<Case> cases = {
        {"inputNotCreatable",
         [](RecorderHarness& h) {
             h.cameras->inputError = Error{"PipeWire", 2, "The camera is gone"};
         },
         "The camera is gone"},
        {"writerNotCreatable",
         [](RecorderHarness& h) {
             h.writing->createError = Error{"FFmpeg", 17, "A file already exists"};
         },
         "A file already exists"},
        {"writerInputRefused",
         [](RecorderHarness& h) {
             // The writer already exists when its input is refused, so this case, unlike a writer
             // that could not be created, leaves something that must be cancelled.
             h.writing->configureWriter = [](ScriptedMovieWriter& w) { w.refuseInputsOf = MediaType::Video; };
         },
         "Cannot write camera"},
        {"cameraCannotStart",
         [](RecorderHarness& h) {
             h.cameras->configureSession = [](ScriptedDeviceSession& s) {
                 s.startError = Error{"PipeWire", 16, "The camera is busy"};
             };
         },
         "The camera is busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderHarness h(cameraConfiguration(), [&](RecorderHarness& harness) {
            harness.cameras->add("cam", "Camera")->addFormat(1280, 720, {30});
            c.script(harness);
            std::ofstream(*harness.configuration.cameraFile) << "an old recording's camera movie";
        });
        EXPECT_FALSE(std::filesystem::exists(*h.configuration.cameraFile)) << "no old movie passes for this one";
        EXPECT_EQ(h.eventTypes(), std::vector<std::string>{"cameraFailed"});
        EXPECT_EQ(eventsOf(h, "cameraFailed")[0].fields, (EventFields{{"message", c.message}}));
        // Some failures come before a session or a writer is made. The loops then have nothing to
        // check, which is correct: what matters is that whatever was made is not left running or
        // open.
        for (const auto& session : h.cameras->sessions) EXPECT_FALSE(session->running);
        // A writer made before the failure leaves no file behind.
        for (const auto& writer : h.writing->writers) EXPECT_TRUE(writer->cancelled);

        // The recording goes on without the camera.
        double start = h.clock->uptimeSeconds();
        h.recorder->resume();
        h.stream->deliver(RecorderHarness::frameAt(start + 0.1));
        // A session that failed to start can still be handed a picture here; that picture must not
        // reach a writer input, as the last check of the loop confirms. The guard is for the cases
        // that made no session, where `cameraSession` would throw.
        if (!h.cameras->sessions.empty()) cameraSession(h).deliver(RecorderHarness::frameAt(start + 0.1));
        h.clock->advance(1);
        // False ends the recording and keeps it; true cancels it. `finish` can return before the
        // recorder is done, so `waitForEnd` has to come before the final events are read.
        h.recorder->finish(false);
        h.waitForEnd();
        EXPECT_EQ(h.eventTypes().back(), "recordingFinished");
        for (const auto& input : h.writing->inputs) EXPECT_TRUE(input->appended.empty());
    }
}

TEST(RecorderCamera, PreparedSessionOfTheCameraRunsOnTheCameraQueue) {
    RecorderHarness h(cameraConfiguration(), [](RecorderHarness& harness) {
        harness.cameras->add("other", "Other")->addFormat(640, 480, {30});
        harness.cameras->add("cam", "Camera")->addFormat(640, 480, {30});
        // The second camera is configured on purpose: falling back to the first one would open
        // "other" and fail the check of the session's device.
        harness.configuration.cameraDeviceId = "cam";
    });
    ASSERT_EQ(h.cameras->sessions.size(), 1u);
    EXPECT_EQ(cameraSession(h).deviceId, "cam");
    EXPECT_TRUE(cameraSession(h).running);
    ASSERT_TRUE(cameraSession(h).queue());
    EXPECT_EQ(cameraSession(h).queue()->label(), "kavlin.recorder.camera");
    EXPECT_EQ(h.eventTypes(), std::vector<std::string>{"camera"});
}

// --- Exposure warm-up -----------------------------------------------------

TEST(RecorderCamera, ExposureWarmUp) {
    struct Case {
        const char* name;
        bool continuousAutoExposure;
        // The camera's scripted replies to "is the exposure still adjusting?", one used up by each
        // poll.
        std::deque<bool> adjusting;
        double waitedAtLeast;
        double waitedAtMost;
    };
    // The first question comes after 0.25 s and each "still adjusting" adds 0.05 s: two of them
    // give 0.25 + 2 x 0.05 = 0.35. A hundred replies far outnumber the roughly twenty polls that
    // fit before the deadline, so the script cannot run out first.
    const std::vector<Case> cases = {
        {"noContinuousAutoExposureNoWait", false, {true, true}, 0, 0},
        {"settledAtOnce", true, {false}, 0.25, 0.25},
        {"settlesAfterTwoPolls", true, {true, true, false}, 0.35, 0.35},
        // 0.25, then 0.05 steps until the deadline of 1.2 s has passed.
        {"neverSettlesWaitsOutTheDeadline", true, std::deque<bool>(100, true), 1.2, 1.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double before = 0;
        RecorderHarness h(cameraConfiguration(), [&](RecorderHarness& harness) {
            auto camera = harness.cameras->add("cam", "Camera");
            camera->addFormat(1280, 720, {30});
            camera->continuousAutoExposure = c.continuousAutoExposure;
            camera->adjustingAnswers = c.adjusting;
            // Read inside the lambda because the warm-up happens during preparation; a reading
            // taken after the harness is built would miss the whole wait.
            before = harness.clock->uptimeSeconds();
        });
        double waited = h.clock->uptimeSeconds() - before;
        // The harness's clock moves by adding steps such as 0.05, which binary floating point
        // cannot hold exactly, hence the tiny allowance on both sides.
        EXPECT_GE(waited, c.waitedAtLeast - 1e-9);
        EXPECT_LE(waited, c.waitedAtMost + 1e-9);
        if (!c.continuousAutoExposure) {
            EXPECT_EQ(h.cameras->discovered[0]->adjustingQuestions, 0);
        }
        EXPECT_EQ(h.eventTypes(), std::vector<std::string>{"camera"}) << "the event follows the warm-up";
    }
}

// --- Pictures on the screen movie's timeline ------------------------------

struct CameraRecording {
    // A prepared recording with one 720p camera at 30 frames per second. `h` must stay declared
    // before `start`, since members are initialised in that order and `start` reads the harness's
    // clock. The tests give their times in seconds from `start`.
    RecorderHarness h{cameraConfiguration(), [](RecorderHarness& harness) {
                          harness.cameras->add("cam", "Camera")->addFormat(1280, 720, {30});
                      }};
    double start = h.clock->uptimeSeconds();

    // The time is only the picture's capture stamp and does not move the clock. Tests advance the
    // clock themselves, which is what places a pause, a resume or the end.
    void camera(double at) { cameraSession(h).deliver(RecorderHarness::frameAt(start + at)); }
    void screen(double at) { h.stream->deliver(RecorderHarness::frameAt(start + at)); }
    MediaTime at(double seconds) const { return TestClock::hostTimeAt(start + seconds); }
};

TEST(RecorderCamera, PicturesStartWithTheScreenMovieAndSkipPauses) {
    CameraRecording r;
    r.camera(-0.1);  // before the first resume
    EXPECT_EQ(cameraWriter(r.h).startWritingCalls, 0);

    r.h.recorder->resume();
    // It arrives after the resume but carries an earlier stamp. The stamp decides, so it is
    // dropped without starting the writer.
    r.camera(-0.05);  // captured before the session start
    EXPECT_EQ(cameraWriter(r.h).startWritingCalls, 0);
    // Delivered ahead of the first screen picture, so the camera writer must be able to start its
    // session without waiting for the screen movie to have one.
    r.camera(0.0);
    r.screen(0.01);
    r.camera(0.5);
    r.h.clock->advance(1);
    r.h.recorder->pause();
    r.camera(1.2);  // paused
    r.h.clock->advance(2);
    r.h.recorder->resume();
    // The recording ran from 0 to 1, paused until 3 and went on. The 2 s pause is subtracted, so
    // 3.1 lands at 1.1.
    r.camera(3.1);

    ScriptedMovieWriter& writer = cameraWriter(r.h);
    EXPECT_EQ(writer.startWritingCalls, 1);
    ASSERT_TRUE(writer.sessionStart);
    EXPECT_EQ(*writer.sessionStart, *r.h.writer->sessionStart) << "the camera movie starts with the screen movie";
    EXPECT_EQ(cameraInput(r.h).appendedTimes(), (std::vector<MediaTime>{r.at(0), r.at(0.5), r.at(1.1)}))
        << "the pause of 2 s is cut out";
}

TEST(RecorderCamera, FramesMeetingABusyWriterInputAreDropped) {
    CameraRecording r;
    r.h.recorder->resume();
    // One answer is used for each picture. The one at 0.1 meets "not ready" and is lost, not kept
    // for later, and the one at 0.2 keeps its own time instead of moving up.
    cameraInput(r.h).readyAnswers = {true, false, true};
    for (double at : {0.0, 0.1, 0.2}) r.camera(at);
    EXPECT_EQ(cameraInput(r.h).appendedTimes(), (std::vector<MediaTime>{r.at(0.0), r.at(0.2)}));
}

TEST(RecorderCamera, ACameraTrackThatIsBehindGetsFreshPicturesOnly) {
    // The camera's thread goes on handing pictures in while the camera queue
    // is busy: as many as may wait are kept, the later ones dropped, and the
    // first one after the queue caught up goes through.
    CameraRecording r;
    r.h.recorder->resume();
    ScriptedDeviceSession& session = cameraSession(r.h);
    dispatch::Semaphore busy(0);
    // Blocks the camera queue until the signal below. The time limit keeps a failing test from
    // hanging, and since the task refers to the local semaphore, `drain` has to run before the
    // test returns.
    session.queue()->async([&busy] { busy.waitFor(std::chrono::seconds(10)); });
    std::vector<double> handedIn = {0.0, 0.1, 0.2, 0.3, 0.4};
    // `handIn` leaves the picture waiting on the blocked queue, so nothing may be checked until
    // the semaphore is signalled and the queue drained.
    for (double at : handedIn) session.handIn(RecorderHarness::frameAt(r.start + at));
    busy.signal();
    session.drain();
    r.camera(0.5);

    std::vector<MediaTime> expected;
    // The constant has to stay below the five pictures handed in: at five nothing would be dropped
    // and the test would prove nothing, and above five this would read past the end of `handedIn`.
    for (int i = 0; i < kCameraPicturesWaiting; ++i) expected.push_back(r.at(handedIn[i]));
    expected.push_back(r.at(0.5));
    EXPECT_EQ(cameraInput(r.h).appendedTimes(), expected);
}

TEST(RecorderCamera, FirstPictureIsShownFromTheSessionStart) {
    struct Case {
        const char* name;
        std::deque<bool> ready;
        std::vector<double> appended;  // seconds after the session start
    };
    // The first picture that gets written is moved back to the session start, so the movie does
    // not open with a gap: 0.25 becomes 0.0, while 0.3 keeps its time. If the picture at 0.25 is
    // refused, the one at 0.3 becomes the first and is moved instead. An empty list of answers
    // means the input is ready.
    const std::vector<Case> cases = {
        {"movedToTheStart", {}, {0.0, 0.3}},
        {"notReadyPinsTheNextOne", {false}, {0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraRecording r;
        r.h.recorder->resume();
        cameraInput(r.h).readyAnswers = c.ready;
        r.camera(0.25);
        r.camera(0.3);
        std::vector<MediaTime> expected;
        for (double at : c.appended) expected.push_back(r.at(at));
        EXPECT_EQ(cameraInput(r.h).appendedTimes(), expected);
    }
}

TEST(RecorderCamera, RefusedStartIsSilentUntilTheEnd) {
    RecorderHarness h(cameraConfiguration(), [](RecorderHarness& harness) {
        harness.cameras->add("cam", "Camera")->addFormat(1280, 720, {30});
        harness.writing->configureWriter = [](ScriptedMovieWriter& w) {
            w.refuseStartWriting = 1;
            // Finishing fails without an error to quote, so the event falls back to the fixed text
            // "camera writer failed".
            w.failFinishingWithoutError = true;
        };
    });
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    h.stream->deliver(RecorderHarness::frameAt(start));
    cameraSession(h).deliver(RecorderHarness::frameAt(start + 0.1));
    cameraSession(h).deliver(RecorderHarness::frameAt(start + 0.2));
    EXPECT_EQ(cameraWriter(h).startWritingCalls, 1) << "later frames do not start the writer again";
    // The refusal itself emits nothing here; "cameraFailed" turns up only once the recording is
    // finished, just before "recordingFinished".
    EXPECT_EQ(h.eventTypes(), (std::vector<std::string>{"camera", "recordingResumed"}));

    h.clock->advance(1);
    h.recorder->finish(false);
    h.waitForEnd();
    EXPECT_EQ(h.eventTypes(),
              (std::vector<std::string>{"camera", "recordingResumed", "cameraFailed", "recordingFinished"}));
    EXPECT_EQ(eventsOf(h, "cameraFailed")[0].fields, (EventFields{{"message", "camera writer failed"}}));
    EXPECT_EQ(h.exitCode, 0);
}

// --- Finishing ------------------------------------------------------------

TEST(RecorderCamera, StopEndsTheCameraMovieAtTheScreenMoviesEndTime) {
    CameraRecording r;
    r.h.recorder->resume();
    // The screen movie needs a picture of its own, or the recording would end as a failure.
    r.screen(0.1);
    r.camera(0.1);
    r.h.clock->advance(4);
    r.h.recorder->pause();
    r.h.clock->advance(3);
    r.h.recorder->finish(false);
    r.h.waitForEnd();

    EXPECT_EQ(cameraSession(r.h).stopCalls, 1);
    EXPECT_FALSE(cameraSession(r.h).running);
    ScriptedMovieWriter& writer = cameraWriter(r.h);
    ASSERT_TRUE(writer.sessionEnd);
    EXPECT_EQ(*writer.sessionEnd, *r.h.writer->sessionEnd);
    // The recording is paused at 4 and finished at 7 while still paused. The end is where the
    // pause began, so the last 3 s do not lengthen either movie.
    EXPECT_EQ(*writer.sessionEnd, r.at(4));
    EXPECT_TRUE(cameraInput(r.h).finished);
    EXPECT_EQ(writer.finishCalls, 1);
    EXPECT_EQ(r.h.eventTypes().back(), "recordingFinished");
    EXPECT_TRUE(eventsOf(r.h, "cameraFailed").empty());
}

TEST(RecorderCamera, TheCameraMovieIsCompletedBesideAScreenMovieWithoutAPicture) {
    CameraRecording r;
    r.h.recorder->resume();
    r.camera(0.1);
    r.h.clock->advance(2);
    r.h.recorder->finish(false);
    r.h.waitForEnd();

    ASSERT_TRUE(r.h.failure);
    // Without a screen picture the recording fails and the screen writer is cancelled, yet the
    // camera movie is still finished. Its end is the moment of finishing, 2, and not the time of
    // its last picture, 0.1.
    EXPECT_EQ(r.h.failure->second, 7);
    EXPECT_TRUE(r.h.writer->cancelled);
    ScriptedMovieWriter& writer = cameraWriter(r.h);
    ASSERT_TRUE(writer.sessionEnd);
    EXPECT_EQ(*writer.sessionEnd, r.at(2));
    EXPECT_TRUE(cameraInput(r.h).finished);
    EXPECT_EQ(writer.finishCalls, 1);
}

TEST(RecorderCamera, CameraMovieThatDoesNotCompleteIsReportedBeforeTheRecordingsEnd) {
    RecorderHarness h(cameraConfiguration(), [](RecorderHarness& harness) {
        harness.cameras->add("cam", "Camera")->addFormat(1280, 720, {30});
        harness.writing->configureWriter = [](ScriptedMovieWriter& w) {
            w.failFinishingWith = Error{"FFmpeg", 28, "No space left on device"};
        };
    });
    double start = h.clock->uptimeSeconds();
    h.recorder->resume();
    h.stream->deliver(RecorderHarness::frameAt(start));
    cameraSession(h).deliver(RecorderHarness::frameAt(start + 0.1));
    h.clock->advance(1);
    h.recorder->finish(false);
    h.waitForEnd();
    auto types = h.eventTypes();
    // Guards the index below: the size is unsigned, so subtracting 2 from a shorter list would
    // wrap around to a huge number.
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[types.size() - 2], "cameraFailed");
    EXPECT_EQ(types.back(), "recordingFinished") << "the recording's outcome does not depend on the camera";
    EXPECT_EQ(eventsOf(h, "cameraFailed")[0].fields, (EventFields{{"message", "No space left on device"}}));
    EXPECT_EQ(h.exitCode, 0);
}

TEST(RecorderCamera, CameraWriterThatNeverStartedIsNeitherFinishedNorReported) {
    CameraRecording r;
    r.h.recorder->resume();
    r.screen(0.1);
    r.h.clock->advance(1);
    r.h.recorder->finish(false);
    r.h.waitForEnd();
    // No camera picture came, so starting the writer was not even tried. That sets it apart from a
    // refused start, which is reported at the end.
    EXPECT_EQ(cameraWriter(r.h).finishCalls, 0);
    EXPECT_FALSE(cameraInput(r.h).finished);
    EXPECT_TRUE(eventsOf(r.h, "cameraFailed").empty());
    EXPECT_EQ(r.h.eventTypes().back(), "recordingFinished");
}

TEST(RecorderCamera, CancelCancelsTheCameraWriterAndRemovesItsFile) {
    CameraRecording r;
    r.h.recorder->resume();
    r.screen(0.1);
    r.camera(0.1);
    // Put there after preparation, so the removal of old movies that happens while preparing
    // cannot be what makes it disappear; the cancel has to do it.
    std::ofstream(*r.h.configuration.cameraFile) << "partial";
    r.h.recorder->finish(true);
    r.h.waitForEnd();
    EXPECT_TRUE(cameraWriter(r.h).cancelled);
    EXPECT_EQ(cameraWriter(r.h).finishCalls, 0);
    EXPECT_FALSE(std::filesystem::exists(*r.h.configuration.cameraFile));
    EXPECT_EQ(cameraSession(r.h).stopCalls, 1);
    EXPECT_EQ(r.h.exitCode, 0);
}

TEST(RecorderCamera, PicturesAfterFinishingBeganAreDropped) {
    CameraRecording r;
    r.h.recorder->resume();
    r.screen(0.1);
    r.camera(0.1);
    // Must be set before `finish`. It keeps the screen stream's stop open, so the next camera
    // picture arrives while the recorder is finishing but not yet done. `completeStop` then has to
    // come before `waitForEnd`, which would otherwise wait for an end that cannot come.
    r.h.stream->holdStopCompletion = true;
    r.h.recorder->finish(false);
    r.camera(0.2);
    r.h.stream->completeStop();
    r.h.waitForEnd();
    // The single entry is the picture from 0.1, moved to the session start; the one from 0.2 is
    // missing.
    EXPECT_EQ(cameraInput(r.h).appendedTimes(), (std::vector<MediaTime>{r.at(0)}));
}

}  // namespace
}  // namespace kavlin::testing
