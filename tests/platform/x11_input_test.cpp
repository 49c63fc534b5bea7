// The X11 input platform against a real X server (the test's own Xvfb):
// the RECORD tap, the cursors from XFixes and the Xcursor theme, and the
// pointer position. The test drives the server through XTest.
// GoogleTest first: Xlib's macros (None, Bool) would break its names.
#include <gtest/gtest.h>

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dispatch/dispatch.h"
#include "platform/x11/cursor_service.h"
#include "platform/x11/event_tap.h"
#include "platform/x11/input_pointer.h"
#include "recorder/input/cursor_shapes.h"
#include "recorder/input/input_recorder.h"

namespace kavlin {
namespace {

using namespace std::chrono_literals;

// Uses the steady clock, so a change of the wall clock cannot disturb the differences taken from
// it.
double monotonicMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Our own client connection, standing in for the user's hand.
class X11InputTest : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, but TearDown still runs, which is why it checks
    // display for null.
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display: run through tests/support/with-services";
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor)) << "the X server lacks XTest";
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    // Screen -1 means the screen the pointer is on, and the last 0 asks for no delay. Like
    // button(), this only queues a request in Xlib's buffer; nothing is certain to reach the
    // server before sync() or a flush.
    void moveTo(int x, int y) { XTestFakeMotionEvent(display, -1, x, y, 0); }
    void button(unsigned number, bool press) { XTestFakeButtonEvent(display, number, press, 0); }
    // The server handles our requests, and with them flushes what RECORD
    // holds for its client.
    void sync() { XSync(display, False); }

    ::Window mapWindow(int x, int y, int width, int height) {
        XSetWindowAttributes attributes{};
        // Keeps a window manager from moving or framing the window, so it covers exactly the area
        // the tests then point at.
        attributes.override_redirect = True;
        ::Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(display, window);
        sync();
        return window;
    }

    ::Display* display = nullptr;
};

// A running tap and what it delivered.
class RunningTap {
public:
    // Returns only once the tap is enabled on its own thread, so events a test injects afterwards
    // fall within the tap's run. If no tap could be created, no thread starts and tap stays null;
    // tests assert on it before going on.
    explicit RunningTap(TapEventMask mask = InputRecorder::kEventMask) {
        tap = X11EventTapService().createListenOnlyTap(mask, [this](const TapEvent& event) {
            // Deliveries and waitFor() may be on different threads, so events_ is touched only
            // under the mutex.
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            arrived_.notify_all();
        });
        if (!tap) return;
        dispatch::Semaphore enabled;
        thread_ = std::thread([this, &enabled] {
            tap->enable();
            enabled.signal();
            tap->run();
        });
        enabled.wait();
    }
    ~RunningTap() {
        if (!tap) return;
        // Must come before the join: invalidating is what makes run() return. The join in turn
        // must finish before the mutex and the event list, which the callback uses, are destroyed.
        tap->invalidate();
        thread_.join();
    }
    // Waits until `count` events have arrived in all, and gives them all.
    std::vector<TapEvent> waitFor(size_t count) {
        std::unique_lock lock(mutex_);
        // The count covers everything since construction, not since the last call. After 5 seconds
        // the wait gives up and returns what there is, and more than count may have arrived, so
        // callers check the size themselves.
        arrived_.wait_for(lock, 5s, [&] { return events_.size() >= count; });
        return events_;
    }

    std::shared_ptr<EventTap> tap;

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<TapEvent> events_;
    std::thread thread_;
};

TEST_F(X11InputTest, TapDeliversMotionAndButtonsInPlatformTerms) {
    RunningTap running;
    ASSERT_TRUE(running.tap) << "the X server refused a RECORD context";
    // Button events carry no position of their own here: each is expected at the point of the
    // latest move, so the press after this one is at 100,200. Moves with a button down are
    // expected as drags of that button.
    moveTo(100, 200);
    button(1, true);
    moveTo(101, 201);
    button(1, false);
    // X numbers the right button 3 and the middle one 2, while the tap reports them as 1 and 2,
    // with left as 0.
    button(3, true);
    moveTo(102, 202);
    button(3, false);
    button(2, true);
    moveTo(103, 203);
    button(2, false);
    // The scroll wheel is never part of the tap.
    for (unsigned wheel : {4u, 5u, 6u, 7u}) {
        button(wheel, true);
        button(wheel, false);
    }
    // Buttons 4 to 7 are the wheel, so X button 8 is the next real one and is expected as button
    // 3. Coming after the wheel, it also exposes a leaked wheel event, which would take its place
    // in the list.
    button(8, true);
    button(8, false);
    moveTo(104, 204);
    sync();

    struct Expected {
        TapEventType type;
        double x;
        double y;
        int64_t button;
    };
    const Expected expected[] = {
        {TapEventType::mouseMoved, 100, 200, 0},        {TapEventType::leftMouseDown, 100, 200, 0},
        {TapEventType::leftMouseDragged, 101, 201, 0},  {TapEventType::leftMouseUp, 101, 201, 0},
        {TapEventType::rightMouseDown, 101, 201, 1},    {TapEventType::rightMouseDragged, 102, 202, 1},
        {TapEventType::rightMouseUp, 102, 202, 1},      {TapEventType::otherMouseDown, 102, 202, 2},
        {TapEventType::otherMouseDragged, 103, 203, 2}, {TapEventType::otherMouseUp, 103, 203, 2},
        {TapEventType::otherMouseDown, 103, 203, 3},    {TapEventType::otherMouseUp, 103, 203, 3},
        {TapEventType::mouseMoved, 104, 204, 0},
    };
    std::vector<TapEvent> events = running.waitFor(std::size(expected));
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].type, expected[i].type);
        EXPECT_EQ(events[i].location, (Point{expected[i].x, expected[i].y}));
        // The button number of a plain move is left unchecked, as no button is involved.
        if (events[i].type != TapEventType::mouseMoved) {
            EXPECT_EQ(events[i].buttonNumber, expected[i].button);
        }
    }
}

TEST_F(X11InputTest, TapDeliversOnlyWhatTheMaskAdmits) {
    // Each event type owns the mask bit at its enum value; this mask has the one bit for
    // leftMouseUp.
    RunningTap running(TapEventMask{1} << static_cast<int>(TapEventType::leftMouseUp));
    ASSERT_TRUE(running.tap);
    moveTo(10, 10);
    button(1, true);
    moveTo(11, 11);
    button(1, false);
    button(3, true);
    button(3, false);
    button(1, true);
    button(1, false);
    sync();
    std::vector<TapEvent> events = running.waitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, TapEventType::leftMouseUp);
    // The move to 11,11 is not delivered under this mask, yet the release must carry its position:
    // the tap has to keep track of motion it does not pass on.
    EXPECT_EQ(events[0].location, (Point{11, 11}));
    EXPECT_EQ(events[1].type, TapEventType::leftMouseUp);
}

TEST_F(X11InputTest, EventsKnowHowLongAgoTheyHappened) {
    RunningTap running;
    ASSERT_TRUE(running.tap);
    // RECORD holds our events until this client's next round trip, so they
    // arrive late; their age says when they happened.
    double movedAt = monotonicMs();
    moveTo(300, 300);
    // Sends the move without waiting for a reply, so the server gets it now while the round trip
    // comes only with sync() below.
    XFlush(display);
    // Ten times the tolerance below, so an age counted from arrival instead of from the event
    // would fail the check.
    std::this_thread::sleep_for(300ms);
    sync();
    std::vector<TapEvent> events = running.waitFor(1);
    ASSERT_EQ(events.size(), 1u);
    // Now minus age gives the time of the event: moved at 1000, read at 1300 with an age of 300,
    // gives 1000. Time spent between delivery and this line adds to the error and must fit in the
    // 30 ms.
    double happened = monotonicMs() - events[0].ageMs;
    EXPECT_NEAR(happened, movedAt, 30);
}

TEST_F(X11InputTest, InvalidateEndsTheRunAndTheDeliveries) {
    std::atomic<int> delivered{0};
    std::shared_ptr<EventTap> tap =
        X11EventTapService().createListenOnlyTap(InputRecorder::kEventMask, [&](const TapEvent&) { ++delivered; });
    ASSERT_TRUE(tap);
    // The thread holds its own reference to the tap. Nothing waits for enable() here, so
    // invalidate() may land before it, between it and run(), or during the run; the join must
    // succeed in each case.
    std::thread thread([tap] {
        tap->enable();
        tap->run();
    });
    tap->invalidate();
    thread.join();
    // Injected after the run has ended, so a count above 0 would mean a delivery after
    // invalidation.
    moveTo(50, 50);
    sync();
    EXPECT_EQ(delivered, 0);
    // Invalidating a tap that has already ended must be harmless.
    tap->invalidate();

    // Invalidated before its thread runs it: run() returns at once.
    std::shared_ptr<EventTap> early =
        X11EventTapService().createListenOnlyTap(InputRecorder::kEventMask, [](const TapEvent&) {});
    ASSERT_TRUE(early);
    early->invalidate();
    std::thread([early] {
        early->enable();
        early->run();
    }).join();
}

TEST_F(X11InputTest, PointerLocationIsThePresentPosition) {
    X11PointerLocation pointer;
    moveTo(321, 123);
    sync();
    EXPECT_EQ(pointer.currentLocation(), (Point{321, 123}));
}

// Every standard cursor, set from the theme on a window under the pointer,
// reads back through XFixes as itself and gets its own name.
TEST_F(X11InputTest, ThemeCursorsAreRecognisedByName) {
    const std::pair<const char*, const char*> cursors[] = {
        {"text", "ibeam"},
        {"vertical-text", "ibeamvertical"},
        {"pointer", "pointinghand"},
        {"grab", "openhand"},
        {"grabbing", "closedhand"},
        {"crosshair", "crosshair"},
        {"ew-resize", "resizeleftright"},
        {"ns-resize", "resizeupdown"},
        {"w-resize", "resizeleft"},
        {"e-resize", "resizeright"},
        {"n-resize", "resizeup"},
        {"s-resize", "resizedown"},
        {"not-allowed", "notallowed"},
        {"context-menu", "contextmenu"},
        {"copy", "copy"},
        {"alias", "alias"},
        {"default", "arrow"},
    };
    auto service = std::make_shared<X11CursorService>();
    CursorShapes shapes(service);
    ::Window window = mapWindow(0, 0, 400, 400);
    // The window's cursor is the current one only while the pointer is over the window, here at
    // the middle of its 400x400.
    moveTo(200, 200);
    double at = 0;
    for (const auto& [themeName, name] : cursors) {
        SCOPED_TRACE(themeName);
        ::Cursor cursor = XcursorLibraryLoadCursor(display, themeName);
        ASSERT_NE(cursor, 0u) << "the Adwaita theme lacks it";
        XDefineCursor(display, window, cursor);
        sync();
        // Gives each reading a later time than the one before: 100 for the first cursor, 1700 for
        // the last of the 17, then 1800 for the cursor of no theme.
        at += 100;
        EXPECT_EQ(shapes.current(at), name);
        // Drops only our id; the server keeps the cursor as long as the window still uses it.
        XFreeCursor(display, cursor);
    }

    // A cursor of no theme has no name.
    ::Cursor plain = XCreateFontCursor(display, 150);
    XDefineCursor(display, window, plain);
    sync();
    EXPECT_EQ(shapes.current(at + 100), std::nullopt);
    XDestroyWindow(display, window);
}

TEST_F(X11InputTest, CurrentCursorMatchesItsThemeImage) {
    X11CursorService service;
    // The theme image loaded by the service is the reference; the same shape, called "pointer" in
    // the theme, is then shown on a window and read back from the server.
    std::optional<CursorImage> standard = service.standardCursor(StandardCursor::pointingHand);
    ASSERT_TRUE(standard);
    ASSERT_TRUE(standard->pixels);
    // One element per pixel with no row padding: a 24x24 image has 576.
    EXPECT_EQ(standard->pixels->size(), static_cast<size_t>(standard->width * standard->height));

    ::Window window = mapWindow(500, 500, 100, 100);
    ::Cursor cursor = XcursorLibraryLoadCursor(display, "pointer");
    XDefineCursor(display, window, cursor);
    // Inside the window, which spans 500 to 600 both ways, so that its cursor becomes the current
    // one.
    moveTo(550, 550);
    sync();
    std::optional<CursorImage> current = service.currentSystemCursor();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->width, standard->width);
    EXPECT_EQ(current->height, standard->height);
    EXPECT_EQ(current->hotSpotX, standard->hotSpotX);
    EXPECT_EQ(current->hotSpotY, standard->hotSpotY);
    EXPECT_EQ(current->pixels, standard->pixels);
    XFreeCursor(display, cursor);
    XDestroyWindow(display, window);
}

}  // namespace
}  // namespace kavlin
