// The input recorder against a scripted tap, cursors and pointer: the
// filter, the normalisation of every mode, the buttons, and the tap's life.
#include <cmath>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/scripted/cursor_service.h"
#include "platform/scripted/input_event_tap.h"
#include "platform/scripted/input_pointer.h"
#include "recorder/input/input_recorder.h"

namespace kavlin {
namespace {

// Stands in for the recording: the test sets the recording time, and the
// records arrive here from the tap's thread.
struct RecordingDouble {
    // Guards the three members below. The sink's callbacks and setNow all take it, because the
    // recorder may call the sink from the tap's thread while the test sets the time.
    std::mutex mutex;
    // Recording time in milliseconds. An empty value means the recording is not active, and the
    // recorder then has to drop whatever arrives; it starts at 0, so a test that never sets it has
    // an active recording.
    std::optional<double> now = 0;
    std::vector<CursorSample> cursor;
    std::vector<InputEvent> events;

    // The callbacks capture this object's address, so the double must outlive every recorder made
    // with its sink. In the fixture it does: the recorders are locals of the tests and are
    // destroyed before the fixture's members.
    InputRecorderSink sink() {
        return InputRecorderSink{
            [this] {
                std::lock_guard lock(mutex);
                return now;
            },
            [this](const CursorSample& sample) {
                std::lock_guard lock(mutex);
                cursor.push_back(sample);
            },
            [this](const InputEvent& event) {
                std::lock_guard lock(mutex);
                events.push_back(event);
            },
        };
    }
    void setNow(std::optional<double> t) {
        std::lock_guard lock(mutex);
        now = t;
    }
};

// Leaves cropRect unset, so that, without a tracker, positions are normalised against the given
// bounds.
RecorderConfiguration displayConfiguration(Rect bounds) {
    RecorderConfiguration configuration;
    configuration.captureInput = true;
    configuration.displayBounds = bounds;
    return configuration;
}

// Each test gets a fresh scripted platform and recording. A test starts a recorder with started(),
// feeds its tap through move() and event(), and then reads what reached the recording.
class InputRecorderTest : public ::testing::Test {
protected:
    InputRecorderTest() {
        // The current cursor gets the same image as the standard iBeam. The recorder can thus
        // recognise it, which is why samples in the tests below are expected to have the kind
        // "ibeam".
        cursors->setStandardCursor(StandardCursor::iBeam, CursorImage{24, 24, 12, 12, std::nullopt});
        cursors->setCurrentCursor(CursorImage{24, 24, 12, 12, std::nullopt});
    }

    // Makes and starts an input recorder; its tap is taps->lastTap.
    std::unique_ptr<InputRecorder> started(RecorderConfiguration configuration,
                                           std::shared_ptr<WindowTracker> tracker = nullptr) {
        auto input =
            std::make_unique<InputRecorder>(recording.sink(), std::move(configuration), std::move(tracker), platform);
        // An EXPECT, since gtest's ASSERT macros work only in functions that return void.
        EXPECT_TRUE(input->start());
        return input;
    }

    // The time is set before the delivery because the recorder derives the event's time from it:
    // time now less the event's age, so t 9 with ageMs 4 is recorded at 5. A failed ASSERT here
    // ends only this helper, not the calling test.
    void move(double t, double x, double y, double ageMs = 0) {
        recording.setNow(t);
        ASSERT_TRUE(taps->lastTap->deliver(TapEvent{TapEventType::mouseMoved, Point{x, y}, 0, ageMs}));
    }
    // For presses, releases and drags that arrive without delay (age 0). The button number is the
    // platform's, which counts from 0, while the records count from 1.
    void event(TapEventType type, double t, double x, double y, int64_t buttonNumber = 0) {
        recording.setNow(t);
        ASSERT_TRUE(taps->lastTap->deliver(TapEvent{type, Point{x, y}, buttonNumber, 0}));
    }

    std::shared_ptr<scripted::ScriptedEventTapService> taps = std::make_shared<scripted::ScriptedEventTapService>();
    std::shared_ptr<scripted::ScriptedCursorService> cursors = std::make_shared<scripted::ScriptedCursorService>();
    std::shared_ptr<scripted::ScriptedPointerLocation> pointer = std::make_shared<scripted::ScriptedPointerLocation>();
    // Has to stay below the three services: members are initialised in the order of their
    // declaration, and this one copies their pointers.
    InputPlatform platform{taps, cursors, pointer};
    RecordingDouble recording;
};

TEST_F(InputRecorderTest, StartsATapOnItsOwnThreadWithTheMouseMask) {
    auto input = started(displayConfiguration({0, 0, 100, 100}));
    EXPECT_EQ(taps->lastTap->mask(), 0x0E0000FEu);
    // The thread's name is its label cut to the 15 bytes the kernel keeps.
    EXPECT_EQ(taps->lastTap->threadName(), "kavlin.recorder");
}

TEST_F(InputRecorderTest, DoesNotStartWithoutInputCaptureOrATap) {
    RecorderConfiguration off = displayConfiguration({0, 0, 100, 100});
    off.captureInput = false;
    EXPECT_FALSE(InputRecorder(recording.sink(), off, nullptr, platform).start());
    EXPECT_EQ(taps->requests, 0) << "nothing is asked of the platform";

    // From here the service gives no tap. The recorder must ask for one to find that out, so the
    // count of requests goes to 1, and start() reports the failure.
    taps->refuse();
    EXPECT_FALSE(InputRecorder(recording.sink(), displayConfiguration({0, 0, 100, 100}), nullptr, platform).start());
    EXPECT_EQ(taps->requests, 1);
}

// A movement is kept when it is at least 0.0005 from the last kept one, in normalised units, or at
// least 1000/60 ms (16.67) after it. Both limits are inclusive: the cases take each one exactly
// and just below.
TEST_F(InputRecorderTest, MovementFilter) {
    // A 2000-point-wide display: one point is exactly 0.0005.
    struct Case {
        double dt;
        double dxPoints;
        bool kept;
    };
    const Case cases[] = {
        {10, 0.8, false},  // 0.0004 apart
        {10, 1, true},     // 0.0005 apart
        {20, 0, true},    {16.666666666666668, 0, true}, {16.66, 0, false}, {0, 0, false}, {5, 3, true},
    };
    for (const Case& c : cases) {
        recording.cursor.clear();
        // A new recorder for each case, so the filter has no earlier movement and the first move
        // at t 0 is always kept. The count is therefore 1 or 2, depending only on the second move.
        auto input = started(displayConfiguration({0, 0, 2000, 1000}));
        move(0, 0, 500);
        move(c.dt, c.dxPoints, 500);
        ASSERT_EQ(recording.cursor.size(), c.kept ? 2u : 1u) << "dt " << c.dt << " dx " << c.dxPoints;
        if (c.kept) {
            EXPECT_EQ(recording.cursor[1], (CursorSample{c.dt, c.dxPoints / 2000, 0.5, "ibeam"}));
        }
    }
}

TEST_F(InputRecorderTest, FilterMeasuresFromTheLastKeptMovement) {
    auto input = started(displayConfiguration({0, 0, 2000, 1000}));
    // At 17 the movement is kept by time, 17 ms after t 0. At 20 it is 3 ms and 0.4 points
    // (0.0002) on, so dropped. At 30 it is 13 ms and 1.1 points (0.00055) from the one at 17, so
    // kept by distance; measured from the dropped one at 20, it would be 0.7 points and 10 ms, and
    // lost.
    move(0, 0, 0);
    move(10, 0.5, 0);  // dropped: the next compares with t 0, x 0
    move(17, 0.5, 0);
    move(20, 0.9, 0);
    move(30, 1.6, 0);
    ASSERT_EQ(recording.cursor.size(), 3u);
    EXPECT_EQ(recording.cursor[1].t, 17);
    EXPECT_EQ(recording.cursor[2].t, 30);
}

// The area is the tracked window if there is one, then the crop, then the display; with none of
// them the location is taken as already normalised. A position outside 0 to 1 (1 itself excluded),
// or one that is no number, is not recorded.
TEST_F(InputRecorderTest, NormalisesAgainstTheCapturedArea) {
    struct Case {
        const char* mode;
        // When set, the case gets a window tracker with this frame, which wins over both
        // rectangles below, as the first case shows by setting all three.
        std::optional<Rect> trackerFrame;
        std::optional<Rect> displayBounds;
        // Relative to the display's origin, or to 0,0 without display bounds. On the display at x
        // 1920, a crop at x 100 and a location of 2220 give (2220 - 1920 - 100) / 800 = 0.25.
        std::optional<Rect> cropRect;
        Point location;
        // Empty when nothing may be recorded.
        std::optional<std::pair<double, double>> expected;
    };
    // A side that is below 1 or no number counts as 1, so nothing divides by zero: in the "display
    // of no size" case y is (5.5 - 5) / 1 = 0.5, where dividing by the height of 0.5 would give 1
    // and put the point outside.
    const Case cases[] = {
        {"window", Rect{100, 200, 400, 300}, Rect{0, 0, 10, 10}, Rect{0, 0, 5, 5}, Point{300, 275},
         std::pair{0.5, 0.25}},
        {"window of width 0", Rect{100, 200, 0, 300}, std::nullopt, std::nullopt, Point{100.5, 200},
         std::pair{0.5, 0.0}},
        {"window of width 0, far", Rect{100, 200, 0, 300}, std::nullopt, std::nullopt, Point{102, 200}, std::nullopt},
        {"crop on a second display", std::nullopt, Rect{1920, 0, 1280, 1024},
         Rect{100, 100, 800, 600}, Point{1920 + 100 + 200, 100 + 450}, std::pair{0.25, 0.75}},
        {"crop, left of it", std::nullopt, Rect{1920, 0, 1280, 1024},
         Rect{100, 100, 800, 600}, Point{1920 + 99, 300}, std::nullopt},
        {"crop without display bounds", std::nullopt, std::nullopt, Rect{10, 20, 100, 200}, Point{60, 219},
         std::pair{0.5, 0.995}},
        {"crop, its bottom edge", std::nullopt, std::nullopt, Rect{10, 20, 100, 200}, Point{60, 220},
         std::nullopt},
        {"display", std::nullopt, Rect{-1280, 0, 1280, 1024}, std::nullopt, Point{-640, 256},
         std::pair{0.5, 0.25}},
        // Each display holds its left and top edges, not its right and
        // bottom ones, which are the next display's: a point on the line
        // between two monitors is recorded over one of them only.
        {"display, its last pixel", std::nullopt, Rect{0, 0, 1920, 1080}, std::nullopt, Point{1919, 1079},
         std::pair{1919.0 / 1920, 1079.0 / 1080}},
        {"display, right edge", std::nullopt, Rect{0, 0, 1920, 1080}, std::nullopt, Point{1920, 500},
         std::nullopt},
        {"display, bottom edge", std::nullopt, Rect{0, 0, 1920, 1080}, std::nullopt, Point{500, 1080},
         std::nullopt},
        {"display on the right, its left edge", std::nullopt, Rect{1920, 0, 1920, 1080}, std::nullopt,
         Point{1920, 0}, std::pair{0.0, 0.0}},
        {"window, its right edge", Rect{100, 200, 400, 300}, std::nullopt, std::nullopt, Point{500, 250}, std::nullopt},
        {"display of no size", std::nullopt, Rect{5, 5, std::nan(""), 0.5}, std::nullopt, Point{5.25, 5.5},
         std::pair{0.25, 0.5}},
        {"neither", std::nullopt, std::nullopt, std::nullopt, Point{0.25, 0.75}, std::pair{0.25, 0.75}},
        {"neither, out", std::nullopt, std::nullopt, std::nullopt, Point{2, 0.5}, std::nullopt},
        {"nowhere", std::nullopt, std::nullopt, std::nullopt, Point{std::nan(""), 0.5}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        recording.cursor.clear();
        recording.events.clear();
        RecorderConfiguration configuration;
        configuration.captureInput = true;
        configuration.displayBounds = c.displayBounds;
        configuration.cropRect = c.cropRect;
        auto tracker = c.trackerFrame ? std::make_shared<WindowTracker>(1, *c.trackerFrame) : nullptr;
        auto input = started(configuration, tracker);
        // A press rather than a movement, because it yields both a cursor sample and an event: one
        // delivery shows that the area check holds for the two kinds of record.
        event(TapEventType::leftMouseDown, 5, c.location.x, c.location.y);
        if (!c.expected) {
            EXPECT_TRUE(recording.cursor.empty());
            EXPECT_TRUE(recording.events.empty()) << "a press outside the area is not recorded";
            continue;
        }
        ASSERT_EQ(recording.cursor.size(), 1u);
        EXPECT_EQ(recording.cursor[0].x, c.expected->first);
        EXPECT_EQ(recording.cursor[0].y, c.expected->second);
    }
}

TEST_F(InputRecorderTest, ButtonsAndTheirRecords) {
    struct Case {
        TapEventType type;
        int64_t platformButton;
        // A press has two different names, "click" here and "mouseDown" as its event type; a
        // release is "mouseUp" in both.
        const char* kind;
        const char* eventType;
        int64_t button;
    };
    // The recorded button is the platform's number plus one, so 5 becomes 6. The last row expects
    // a disabled tap to be recorded as a release of button 1.
    const Case cases[] = {
        {TapEventType::leftMouseDown, 0, "click", "mouseDown", 1},
        {TapEventType::leftMouseUp, 0, "mouseUp", "mouseUp", 1},
        {TapEventType::rightMouseDown, 1, "click", "mouseDown", 2},
        {TapEventType::rightMouseUp, 1, "mouseUp", "mouseUp", 2},
        {TapEventType::otherMouseDown, 2, "click", "mouseDown", 3},
        {TapEventType::otherMouseUp, 2, "mouseUp", "mouseUp", 3},
        {TapEventType::otherMouseDown, 5, "click", "mouseDown", 6},
        {TapEventType::otherMouseUp, 5, "mouseUp", "mouseUp", 6},
        {TapEventType::tapDisabled, 0, "mouseUp", "mouseUp", 1},
    };
    auto input = started(displayConfiguration({0, 0, 1000, 1000}));
    // The events come 1 ms apart at one point, which the movement filter would drop. Each of them
    // still having its sample shows that buttons bypass the filter.
    double t = 100;
    for (const Case& c : cases) {
        event(c.type, t, 250, 750, c.platformButton);
        ASSERT_FALSE(recording.events.empty());
        EXPECT_EQ(recording.events.back(), (InputEvent{c.kind, c.eventType, t, 0.25, 0.75, c.button}));
        EXPECT_EQ(recording.cursor.back(), (CursorSample{t, 0.25, 0.75, "ibeam"}));
        t += 1;
    }
    EXPECT_EQ(recording.cursor.size(), std::size(cases)) << "every press and release also adds a sample";
}

TEST_F(InputRecorderTest, PressesLeaveTheMovementFilterAlone) {
    auto input = started(displayConfiguration({0, 0, 1000, 1000}));
    move(0, 100, 100);
    event(TapEventType::leftMouseDown, 8, 900, 900);
    // 10 ms after the kept movement and at the same place, so dropped. Had the press at 0.9, 0.9
    // moved the filter's reference, this drag would be far from it and be kept.
    event(TapEventType::leftMouseDragged, 10, 100, 100);
    EXPECT_EQ(recording.cursor.size(), 2u) << "the drag is close to the last movement, not to the press";
    // Kept by distance, 0.5 / 1000 = 0.0005; the next drag does not move at all and is kept by
    // time, 28 ms later.
    event(TapEventType::rightMouseDragged, 12, 100.5, 100);
    event(TapEventType::otherMouseDragged, 40, 100.5, 100);
    EXPECT_EQ(recording.cursor.size(), 4u) << "drags of every button are movements";
}

TEST_F(InputRecorderTest, NothingIsRecordedWhileTheRecordingIsNotActive) {
    auto input = started(displayConfiguration({0, 0, 1000, 1000}));
    recording.setNow(std::nullopt);
    // Delivered directly, as move() and event() would set a time and make the recording active
    // again. The tap still accepts the events; it is the recorder that drops them.
    ASSERT_TRUE(taps->lastTap->deliver(TapEvent{TapEventType::leftMouseDown, Point{10, 10}, 0, 0}));
    ASSERT_TRUE(taps->lastTap->deliver(TapEvent{TapEventType::mouseMoved, Point{20, 10}, 0, 0}));
    pointer->place(Point{30, 30});
    input->captureCurrent();
    EXPECT_TRUE(recording.cursor.empty());
    EXPECT_TRUE(recording.events.empty());
}

TEST_F(InputRecorderTest, EventsAreTimedWhenTheyHappenedNotWhenTheyArrive) {
    auto input = started(displayConfiguration({0, 0, 1000, 1000}));
    // The first start: events from before time 0 are not recorded, those
    // from after it are, even when the start's own sample came later.
    recording.setNow(8);
    // The pointer has not been placed yet, so this call adds no sample, and the two counted below
    // are both movements.
    input->captureCurrent();
    // Happened at 9 - 10 = -1, before the recording began, so dropped. The next happened at 9 - 4
    // = 5, which is kept although captureCurrent ran at 8, and the third at 100 - 30 = 70.
    move(9, 10, 10, 10);
    move(9, 20, 20, 4);
    move(100, 30, 30, 30);
    ASSERT_EQ(recording.cursor.size(), 2u);
    EXPECT_EQ(recording.cursor[0].t, 5);
    EXPECT_EQ(recording.cursor[1].t, 70);

    // Resumed at 500: an event that happened before, while the recording was
    // paused, and arrives only now, is not recorded.
    recording.setNow(500);
    pointer->place(Point{50, 50});
    input->captureCurrent();
    recording.setNow(510);
    // Happened at 510 - 20 = 490, before the resume at 500, so dropped; the release after it
    // happened at 505 and is kept, without its press.
    ASSERT_TRUE(taps->lastTap->deliver(TapEvent{TapEventType::leftMouseDown, Point{60, 60}, 0, 20}));
    ASSERT_TRUE(taps->lastTap->deliver(TapEvent{TapEventType::leftMouseUp, Point{60, 60}, 0, 5}));
    ASSERT_EQ(recording.events.size(), 1u);
    EXPECT_EQ(recording.events[0], (InputEvent{"mouseUp", "mouseUp", 505, 0.06, 0.06, 1}));

    // Ages come to the millisecond: an event delivered after another never
    // gets an earlier time.
    recording.setNow(520);
    // Recorded at 520 - 2.5 = 517.5. The release that follows works out at 517, earlier than its
    // press, and is raised to 517.5 so that times never run backwards.
    ASSERT_TRUE(taps->lastTap->deliver(TapEvent{TapEventType::rightMouseDown, Point{60, 60}, 1, 2.5}));
    ASSERT_TRUE(taps->lastTap->deliver(TapEvent{TapEventType::rightMouseUp, Point{60, 60}, 1, 3}));
    ASSERT_EQ(recording.events.size(), 3u);
    EXPECT_EQ(recording.events[1].t, 517.5);
    EXPECT_EQ(recording.events[2].t, 517.5);
}

TEST_F(InputRecorderTest, CaptureCurrentSamplesThePresentPositionAndResetsTheFilter) {
    auto input = started(displayConfiguration({0, 0, 1000, 1000}));
    move(0, 100, 100);
    pointer->place(Point{500, 250});
    recording.setNow(5);
    input->captureCurrent();
    input->captureCurrent();
    ASSERT_EQ(recording.cursor.size(), 3u) << "every resume samples, moved or not";
    EXPECT_EQ(recording.cursor[1], (CursorSample{5, 0.5, 0.25, "ibeam"}));
    // Dropped: 5 ms after the capture and at the same place. The next move is kept since it is far
    // from the captured position, though it returns to where the movement at t 0 was and comes
    // only 12 ms after it.
    move(10, 500, 250);
    move(12, 100, 100);
    EXPECT_EQ(recording.cursor.size(), 4u) << "the filter now measures from the captured position";

    // Neither a pointer outside the display nor one without a known position gives a sample, so
    // the count stays at 4.
    pointer->place(Point{5000, 250});
    input->captureCurrent();
    pointer->place(std::nullopt);
    input->captureCurrent();
    EXPECT_EQ(recording.cursor.size(), 4u);
}

TEST_F(InputRecorderTest, SamplesCarryTheCursorShape) {
    cursors->setStandardCursor(StandardCursor::pointingHand, CursorImage{32, 32, 5, 0, std::nullopt});
    auto input = started(displayConfiguration({0, 0, 1000, 1000}));
    move(0, 1, 1);
    // The recorder asks for the cursor again only once 100 ms of recording time have passed since
    // its last query. The move at 50 therefore still carries the shape read at 0, and the one at
    // exactly 100 reads the new one.
    cursors->setCurrentCursor(CursorImage{32, 32, 5, 0, std::nullopt});
    move(50, 2, 2);
    move(100, 3, 3);
    // Matches neither standard cursor set above, so the sample is recorded without a kind.
    cursors->setCurrentCursor(CursorImage{7, 7, 0, 0, std::nullopt});
    move(200, 4, 4);
    ASSERT_EQ(recording.cursor.size(), 4u);
    EXPECT_EQ(recording.cursor[0].kind, "ibeam");
    EXPECT_EQ(recording.cursor[1].kind, "ibeam") << "within 100 ms of the last query";
    EXPECT_EQ(recording.cursor[2].kind, "pointinghand");
    EXPECT_EQ(recording.cursor[3].kind, std::nullopt);
}

TEST_F(InputRecorderTest, StopEndsTheTapAndItsThread) {
    auto input = started(displayConfiguration({0, 0, 1000, 1000}));
    // Holds the tap itself, so that it can still be questioned after the recorder has let go of
    // it.
    std::shared_ptr<scripted::ScriptedEventTap> tap = taps->lastTap;
    input->stop();
    ASSERT_TRUE(tap->waitUntilRunEnded()) << "the tap's thread still runs";
    EXPECT_FALSE(tap->deliver(TapEvent{TapEventType::leftMouseDown, Point{1, 1}, 0, 0}));
    // A second stop() must do no harm.
    input->stop();
    EXPECT_TRUE(recording.events.empty());
}

TEST_F(InputRecorderTest, StopEndsATapWhoseStartTimedOut) {
    // Keeps the tap's thread waiting while it enables the tap, so start() runs into its time
    // limit. It still reports success, as started() checks.
    taps->onCreate = [](scripted::ScriptedEventTap& tap) { tap.holdEnable(); };
    auto input = started(displayConfiguration({0, 0, 1000, 1000}));  // waits its 2 s
    std::shared_ptr<scripted::ScriptedEventTap> tap = taps->lastTap;
    EXPECT_EQ(tap->threadName(), "kavlin.recorder") << "the thread got as far as enabling the tap";
    // Stopping has to come before the release: the thread then finds, once enabling returns, that
    // it is no longer wanted, and must end by itself instead of running the tap.
    input->stop();
    tap->releaseEnable();
    ASSERT_TRUE(tap->waitUntilRunEnded()) << "the tap's thread still runs after its late start";
    EXPECT_FALSE(tap->deliver(TapEvent{TapEventType::leftMouseDown, Point{1, 1}, 0, 0}));
    EXPECT_TRUE(recording.cursor.empty());
}

TEST_F(InputRecorderTest, DestroyingTheRecorderEndsTheTap) {
    auto input = started(displayConfiguration({0, 0, 1000, 1000}));
    std::shared_ptr<scripted::ScriptedEventTap> tap = taps->lastTap;
    // No stop() before it: the destructor alone has to end the tap and its thread, or later events
    // would reach a recorder that is gone.
    input.reset();
    ASSERT_TRUE(tap->waitUntilRunEnded()) << "the tap's thread outlives its recorder";
    EXPECT_FALSE(tap->deliver(TapEvent{TapEventType::leftMouseDown, Point{1, 1}, 0, 0}));
}

}  // namespace
}  // namespace kavlin
