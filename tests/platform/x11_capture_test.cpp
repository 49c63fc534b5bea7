// Screen capture against a real X server: the test's own X client puts known
// colours at known places, and the frames must show them there.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None that gtest uses as names.
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/x11/x11_display_layout.h"
#include "platform/x11/x11_screen_capture.h"
#include "contracts/media/host_clock.h"
#include "tests/support/x11_test_client.h"

namespace kavlin {
namespace {

using namespace std::chrono_literals;
using test::X11TestClient;

// Written as 0xRRGGBB without a fourth byte, because the tests compare these values for exact
// equality with what pixel() returns.
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kYellow = 0xFFFF00;
constexpr uint32_t kCyan = 0x00FFFF;
constexpr uint32_t kGrey = 0x808080;
constexpr uint32_t kBlack = 0x000000;

// 0xRRGGBB of a frame pixel; its fourth byte is the X server's, unread.
uint32_t pixel(const ImageBuffer& image, int x, int y) {
    // The bytes of a pixel lie blue, green, red: a pixel with p[2] = 0xFF and zeros in p[0] and
    // p[1] gives 0xFF0000, which is kRed.
    const uint8_t* p = image.row(y) + x * 4;
    return p[0] | (p[1] << 8) | (p[2] << 16);
}

struct Frame {
    SampleBuffer sample;
    // Read from monotonicNanoseconds(), the clock the interval test also uses for its start and
    // compares with the presentation stamp.
    int64_t deliveredAt;
};

// Keeps what the stream delivers, with the moment of delivery.
class FrameCollector : public StreamOutput {
public:
    // Called by the stream on `queue` while the test thread waits in waitFor() or waitForCount();
    // mutex_ guards frames_ between the two.
    void sampleCaptured(CaptureStream&, const SampleBuffer& sample) override {
        std::lock_guard lock(mutex_);
        // The stream must deliver on the queue that was handed to addStreamOutput, not on a thread
        // of its own.
        EXPECT_TRUE(queue->isCurrent());
        // The stored sample keeps its image in use until forget(). A stream whose queueDepth is
        // used up by stored frames stops grabbing, so a test must either choose enough depth or
        // call forget().
        frames_.push_back({sample, monotonicNanoseconds()});
        changed_.notify_all();
    }

    // Waits for a frame after the first `after` that satisfies `test`.
    std::optional<Frame> waitFor(size_t after, const std::function<bool(const ImageBuffer&)>& test,
                                 std::chrono::milliseconds limit = 3s) {
        // `test` runs with mutex_ held, so it must not call back into the collector, and
        // deliveries wait while it looks at pictures.
        std::unique_lock lock(mutex_);
        std::optional<Frame> found;
        // The predicate is checked before the first sleep, so a matching frame that arrived before
        // the call counts. Take `after` from count() before causing the change, or the frame
        // showing it may be skipped.
        changed_.wait_for(lock, limit, [&] {
            for (size_t i = after; i < frames_.size(); ++i)
                if (test(*frames_[i].sample.imageBuffer())) return found = frames_[i], true;
            return false;
        });
        // Still empty when the limit ran out without a match.
        return found;
    }
    // Counts from the last forget() and returns the frame at that position, not the newest: with
    // three frames stored, waitForCount(1) gives the first. `count` must be at least 1, as it is
    // used as count - 1.
    std::optional<Frame> waitForCount(size_t count, std::chrono::milliseconds limit = 3s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return frames_.size() >= count; })) return std::nullopt;
        return frames_[count - 1];
    }
    // The copy lets a test walk through the frames without the lock, but its samples keep their
    // images in use as well, even after forget().
    std::vector<Frame> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    // Gives the images back to the stream unless a test still holds a copy of the Frame. Positions
    // start again at zero, so a count() taken earlier is no longer a valid `after`.
    void forget() {
        std::lock_guard lock(mutex_);
        frames_.clear();
    }

    const std::shared_ptr<dispatch::SerialQueue> queue = dispatch::SerialQueue::create("test.frames");

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
};

// Runs one start or stop and keeps its answers.
class Completion {
public:
    // The callback keeps a bare pointer to this object, so the Completion must outlive the last
    // call made to it.
    CaptureCompletion callback() {
        return [this](std::optional<Error> error) {
            std::lock_guard lock(mutex_);
            calls_.push_back(error);
            // One entry per call, beside calls_, so that a test can tell a second answer from the
            // first and see where the first one ran.
            threads_.push_back(std::this_thread::get_id());
            done_.notify_all();
        };
    }
    // An empty result means success. On timeout it returns an error of its own, so a caller
    // expecting success fails too; a caller expecting an error would be satisfied, but the EXPECT
    // here has already failed the test.
    std::optional<Error> wait() {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(done_.wait_for(lock, 5s, [&] { return !calls_.empty(); })) << "no completion";
        return calls_.empty() ? std::optional<Error>(Error{"test", -1, "no completion"}) : calls_.front();
    }
    size_t calls() {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    // Needs an answer to have come, since it reads the first entry: call wait() before it.
    std::thread::id thread() {
        std::lock_guard lock(mutex_);
        return threads_.front();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::optional<Error>> calls_;
    std::vector<std::thread::id> threads_;
};

// Gives each test a fresh client, service and collector. A test draws with `client`, opens a
// stream through startStream(), reads the pictures from `collector` and ends with stopStream().
class X11CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A grey floor over the whole screen, so that nothing of the root's
        // own background is in the pictures.
        floor_ = client.createWindow(0, 0, 1920, 1080, kGrey, "floor");
    }

    // Turns the asynchronous query into a blocking one. The callback writes into locals of this
    // call, so the wait for `answered` has to come before the return.
    ShareableContent content() {
        std::optional<ShareableContent> result;
        std::optional<Error> error;
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
        service.getShareableContent(false, true, [&](auto c, auto e) {
            std::lock_guard lock(mutex);
            result = std::move(c);
            error = std::move(e);
            answered = true;
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        EXPECT_TRUE(done.wait_for(lock, 5s, [&] { return answered; }));
        // The message after << is evaluated only when the check fails, that is, when `error` holds
        // a value, so the dereference is valid there.
        EXPECT_FALSE(error) << error->message;
        // Without a result the callers get empty lists and report what they miss themselves,
        // instead of dereferencing nothing.
        return result.value_or(ShareableContent{});
    }

    // Takes the first display listed, which is the whole screen as long as no second monitor is
    // declared.
    Display display() {
        auto displays = content().displays;
        EXPECT_FALSE(displays.empty());
        return displays.empty() ? Display{} : displays.front();
    }

    // Turns the X id that the client returns into the record a ContentFilter takes. Inside this
    // namespace plain Window is that record, while ::Window is Xlib's id; the two meet in
    // windowID.
    Window windowOf(::Window id) {
        // Binding the loop's range to a member of the returned temporary keeps the whole result
        // alive until the loop ends.
        for (const Window& window : content().windows)
            if (window.windowID == id) return window;
        ADD_FAILURE() << "window " << id << " is not in the shareable content";
        return {};
    }

    // The frame interval is 1/framesPerSecond, so 60 gives about 16.7 ms between frames. The
    // cursor is left out because a pointer over a probed pixel would change its colour.
    StreamConfiguration configuration(int width, int height, int framesPerSecond = 60) {
        StreamConfiguration result;
        result.width = width;
        result.height = height;
        result.minimumFrameInterval = MediaTime::make(1, framesPerSecond);
        // The collector stores what it gets, so a test that does not call forget() can receive at
        // most this many frames.
        result.queueDepth = 8;
        result.showsCursor = false;
        return result;
    }

    std::shared_ptr<CaptureStream> startStream(const ContentFilter& filter, const StreamConfiguration& config) {
        auto stream = service.createStream(filter, config);
        // The output is attached before the start so that it receives the very first frame.
        // addStreamOutput returns an error on refusal, hence the EXPECT_FALSE for success.
        EXPECT_FALSE(stream->addStreamOutput(collector, collector->queue));
        Completion started;
        stream->startCapture(started.callback());
        // Returns once the start has been answered; the first frame may still be on its way, so
        // tests wait for it separately.
        auto error = started.wait();
        EXPECT_FALSE(error) << error->message;
        return stream;
    }

    // Waits for the completion, after which the stream delivers no more frames, and so the stored
    // frames can be examined as a finished set.
    void stopStream(const std::shared_ptr<CaptureStream>& stream) {
        Completion stopped;
        stream->stopCapture(stopped.callback());
        EXPECT_FALSE(stopped.wait());
    }

    // Declared before the service and so destroyed after it: the windows' owner outlasts the
    // service that captures them.
    X11TestClient client;
    X11ScreenCaptureService service;
    std::shared_ptr<FrameCollector> collector = std::make_shared<FrameCollector>();
    ::Window floor_ = 0;
};

TEST_F(X11CaptureTest, ShareableContentListsTheScreenOurWindowAndOurApplication) {
    ::Window window = client.createWindow(100, 120, 300, 200, kRed, "listed");
    ShareableContent shareable = content();

    ASSERT_EQ(shareable.displays.size(), 1u);
    EXPECT_NE(shareable.displays[0].displayID, 0u);
    EXPECT_EQ(shareable.displays[0].x, 0);
    EXPECT_EQ(shareable.displays[0].y, 0);
    EXPECT_EQ(shareable.displays[0].width, 1920);
    EXPECT_EQ(shareable.displays[0].height, 1080);

    ASSERT_FALSE(shareable.windows.empty());
    // The floor was created earlier and lies below, so the newest window must head the list.
    EXPECT_EQ(shareable.windows.front().windowID, window) << "front to back";
    EXPECT_EQ(shareable.windows.front().frame, (Rect{100, 120, 300, 200}));
    EXPECT_EQ(shareable.windows.front().processID, getpid());

    // The floor and the listed window belong to the same process and must be merged into one
    // application.
    ASSERT_EQ(shareable.applications.size(), 1u);
    EXPECT_EQ(shareable.applications[0].processID, getpid());
    EXPECT_EQ(shareable.applications[0].applicationId, "x11_capture_test");
}

// A second monitor, as RandR lets a client declare one: the right half of
// the screen, with an origin of its own.
TEST_F(X11CaptureTest, MonitorsAreDisplaysCapturedFromTheirOrigin) {
    // The window sits at the monitor's origin, so it must appear at 0,0 of the frame. A capture
    // that ignored the origin would show the grey corner of the screen there.
    client.createWindow(960, 0, 40, 30, kBlue);
    // Zeroed, so the monitor has no outputs and y stays 0.
    XRRMonitorInfo monitor{};
    monitor.name = client.atom("KAVLIN-TEST-RIGHT");
    monitor.x = 960;
    monitor.width = 960;
    monitor.height = 1080;
    // The physical size, in millimetres.
    monitor.mwidth = 250;
    monitor.mheight = 280;
    XRRSetMonitor(client.display(), client.root(), &monitor);
    // Xlib buffers requests; the sync makes sure the server knows the monitor before content()
    // asks for the displays.
    XSync(client.display(), False);
    // The monitor stays until the stream has stopped: a recorded monitor that
    // goes away ends its pictures.
    struct Removed {
        X11TestClient& client;
        Atom name;
        // A destructor does this because a failed ASSERT returns early, and a monitor left behind
        // would give later tests a second display. `removed` is declared before `stream`, so the
        // stream is released first.
        ~Removed() {
            XRRDeleteMonitor(client.display(), client.root(), name);
            XSync(client.display(), False);
        }
    } removed{client, monitor.name};

    // A monitor without outputs gets its ID from its name's atom combined with
    // kOutputlessMonitorBit, which is how it is recognised here.
    std::optional<Display> right;
    for (const Display& display : content().displays)
        if (display.displayID == (x11::kOutputlessMonitorBit | monitor.name)) right = display;
    ASSERT_TRUE(right) << "the declared monitor is not among the displays";
    EXPECT_EQ(right->x, 960);
    EXPECT_EQ(right->y, 0);
    EXPECT_EQ(right->width, 960);
    EXPECT_EQ(right->height, 1080);

    // The frame has the monitor's own size, so frame pixels equal screen pixels shifted by 960:
    // the blue 40x30 window ends at 39,29 and 40,30 is floor.
    auto stream = startStream(ContentFilter::displayExcludingWindows(*right, {}), configuration(960, 1080));
    auto first = collector->waitForCount(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(pixel(*first->sample.imageBuffer(), 0, 0), kBlue);
    EXPECT_EQ(pixel(*first->sample.imageBuffer(), 39, 29), kBlue);
    EXPECT_EQ(pixel(*first->sample.imageBuffer(), 40, 30), kGrey);
    stopStream(stream);
}

TEST_F(X11CaptureTest, DisplayFramesShowTheRightColoursAtTheRightPlaces) {
    client.createWindow(100, 100, 200, 150, kRed);
    client.createWindow(400, 300, 100, 100, kGreen);
    // Reaches the last pixel of the screen, 1919,1079, so a frame cut short at the right or bottom
    // would be noticed.
    client.createWindow(1900, 1060, 20, 20, kBlue);
    auto stream = startStream(ContentFilter::displayExcludingWindows(display(), {}), configuration(1920, 1080));

    auto first = collector->waitForCount(1);
    ASSERT_TRUE(first);
    const ImageBuffer& image = *first->sample.imageBuffer();
    ASSERT_EQ(image.width, 1920);
    ASSERT_EQ(image.height, 1080);
    // A row may be padded beyond its pixels, so only the lower bound is fixed.
    ASSERT_GE(image.bytesPerRow, 1920 * 4);
    // The probes sit on the first and last pixels of the windows and just outside them. The red
    // one starts at 100 and is 200x150, so it ends at 299,249 and 300,250 is floor again; an
    // offset of one pixel fails.
    struct Probe {
        int x, y;
        uint32_t rgb;
    } probes[] = {{100, 100, kRed},   {299, 249, kRed},   {300, 250, kGrey},   {99, 99, kGrey},
                  {400, 300, kGreen}, {499, 399, kGreen}, {1900, 1060, kBlue}, {1919, 1079, kBlue}};
    for (const Probe& p : probes) EXPECT_EQ(pixel(image, p.x, p.y), p.rgb) << p.x << "," << p.y;
    stopStream(stream);
}

TEST_F(X11CaptureTest, SourceRectangleIsCroppedAndScaledToTheFrameSize) {
    client.createWindow(100, 100, 200, 150, kRed);
    client.createWindow(200, 200, 50, 25, kBlue);
    StreamConfiguration config = configuration(400, 300);
    // 200x150 of the screen becomes 400x300, a factor of two both ways.
    config.sourceRect = Rect{100, 100, 200, 150};
    auto stream = startStream(ContentFilter::displayExcludingWindows(display(), {}), config);

    auto first = collector->waitForCount(1);
    ASSERT_TRUE(first);
    const ImageBuffer& image = *first->sample.imageBuffer();
    ASSERT_EQ(image.width, 400);
    ASSERT_EQ(image.height, 300);
    // The blue window at 200,200 of the screen is at 100,100 of the crop,
    // twice as large in the frame.
    EXPECT_EQ(pixel(image, 2, 2), kRed);
    EXPECT_EQ(pixel(image, 397, 297), kRed);
    EXPECT_EQ(pixel(image, 198, 150), kRed);
    // In the frame the blue window covers 200..299 by 200..249. The probes keep two or three
    // pixels away from its edges, where scaling may blend the colours.
    EXPECT_EQ(pixel(image, 202, 202), kBlue);
    EXPECT_EQ(pixel(image, 297, 247), kBlue);
    EXPECT_EQ(pixel(image, 303, 253), kRed);
    stopStream(stream);
}

TEST_F(X11CaptureTest, ExcludedWindowsAreBlackWhereverTheyShow) {
    ::Window excluded = client.createWindow(500, 500, 200, 200, kYellow, "secret");
    client.createWindow(600, 600, 200, 200, kCyan, "covering");
    auto stream =
        startStream(ContentFilter::displayExcludingWindows(display(), {windowOf(excluded)}), configuration(1920, 1080));

    auto first = collector->waitForCount(1);
    ASSERT_TRUE(first);
    const ImageBuffer& image = *first->sample.imageBuffer();
    // The excluded window spans 500..699 both ways and the cyan one starts at 600,600. These three
    // probes lie in the uncovered L shape, two of them at its far ends; 650,650 lies in the
    // overlap.
    EXPECT_EQ(pixel(image, 500, 500), kBlack);
    EXPECT_EQ(pixel(image, 699, 599), kBlack);
    EXPECT_EQ(pixel(image, 599, 699), kBlack);
    EXPECT_EQ(pixel(image, 650, 650), kCyan) << "the part under the covering window is not the excluded one";
    EXPECT_EQ(pixel(image, 499, 500), kGrey);

    // Moved, it is black at its new place and the old place shows again.
    size_t before = collector->count();
    // The filter holds the window's record from before the move, so the black area has to follow
    // the window's current position, not the recorded one.
    client.move(excluded, 1000, 100);
    // Both conditions must hold in the same frame: 1100,150 is inside the new place, and 550,550
    // was inside the old one but clear of the cyan window.
    auto moved = collector->waitFor(before, [](const ImageBuffer& frame) {
        return pixel(frame, 1100, 150) == kBlack && pixel(frame, 550, 550) == kGrey;
    });
    EXPECT_TRUE(moved) << "no frame with the window blacked out at its new place";
    // Frames grabbed during the move count as well. They may show the old or the new state, but
    // the window's yellow must not appear in any of them.
    for (const Frame& frame : collector->frames()) {
        const ImageBuffer& picture = *frame.sample.imageBuffer();
        uint32_t colour = pixel(picture, 1100, 150);
        EXPECT_NE(pixel(picture, 550, 550), kYellow);
        EXPECT_NE(colour, kYellow);
    }
    stopStream(stream);
}

TEST_F(X11CaptureTest, SingleWindowFollowsItsWindowWhenMovedCoveredAndResized) {
    ::Window window = client.createWindow(300, 200, 300, 200, kGreen, "captured");
    // A child of the captured window, so it moves along with it and is part of its picture. The
    // 300x200 window is doubled in the frame, which puts the corner's edge at 200, between the
    // probes at 190 and 210.
    client.createWindow(0, 0, 100, 100, kRed, "corner", window);
    auto stream = startStream(ContentFilter::singleWindow(windowOf(window)), configuration(600, 400));

    auto first = collector->waitForCount(1);
    ASSERT_TRUE(first);
    const ImageBuffer& image = *first->sample.imageBuffer();
    ASSERT_EQ(image.width, 600);
    ASSERT_EQ(image.height, 400);
    EXPECT_EQ(pixel(image, 10, 10), kRed);
    EXPECT_EQ(pixel(image, 190, 190), kRed);
    EXPECT_EQ(pixel(image, 210, 210), kGreen);
    EXPECT_EQ(pixel(image, 590, 390), kGreen);

    // Moved and half covered by another window, the window is still all of
    // the picture: a new colour shows everywhere but in its red corner.
    client.move(window, 1200, 700);
    // Covers the window's right 200x150. The frame's 590,390 and 300,200 are 295,195 and 150,100
    // of the window, both beneath the cover, so yellow there proves the covered content is
    // captured.
    client.createWindow(1300, 750, 400, 300, kBlue, "cover");
    // Taken after the move and the covering, so frames these caused before now are not searched.
    size_t before = collector->count();
    client.fill(window, kYellow);
    auto repainted = collector->waitFor(before, [](const ImageBuffer& frame) {
        return pixel(frame, 590, 390) == kYellow && pixel(frame, 300, 200) == kYellow && pixel(frame, 10, 10) == kRed;
    });
    EXPECT_TRUE(repainted) << "the moved, covered window's new content did not come whole";

    // Resized to 150x100, the same shape: the red 100x100 corner now takes
    // two thirds of the width.
    before = collector->count();
    client.moveResize(window, 50, 50, 150, 100);
    auto resized = collector->waitFor(before, [](const ImageBuffer& frame) {
        // 150x100 enlarged to 600x400 is a factor of four, so the red corner ends at 400 and fills
        // the height. At the old size 390,390 was yellow, so a frame from before the resize cannot
        // match.
        return pixel(frame, 390, 390) == kRed && pixel(frame, 410, 200) == kYellow;
    });
    EXPECT_TRUE(resized) << "the resized window was not scaled to the frame";
    stopStream(stream);
}

TEST_F(X11CaptureTest, StillScreenGivesOnlyTheFirstFrameAndChangeGivesMore) {
    ::Window window = client.createWindow(10, 10, 50, 50, kRed);
    auto stream = startStream(ContentFilter::displayExcludingWindows(display(), {}), configuration(1920, 1080));
    ASSERT_TRUE(collector->waitForCount(1));
    // Some 36 frame intervals at 60 per second, enough for a stream that sent unchanged pictures
    // to show itself.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(collector->count(), 1u);

    client.fill(window, kBlue);
    auto changed = collector->waitFor(1, [](const ImageBuffer& frame) { return pixel(frame, 30, 30) == kBlue; });
    EXPECT_TRUE(changed);
    // Leaves time for a surplus second frame of the same change to arrive before counting.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(collector->count(), 2u) << "one change, one frame";
    stopStream(stream);
}

TEST_F(X11CaptureTest, ChangesOutsideTheSourceRectangleGiveNoFrames) {
    ::Window outside = client.createWindow(1000, 800, 50, 50, kRed);
    StreamConfiguration config = configuration(200, 200);
    config.sourceRect = Rect{0, 0, 200, 200};
    auto stream = startStream(ContentFilter::displayExcludingWindows(display(), {}), config);
    ASSERT_TRUE(collector->waitForCount(1));
    // The pauses are about three frame intervals long, so if these changes counted, they would not
    // merge into a single frame.
    for (uint32_t colour : {kBlue, kGreen, kRed, kCyan}) {
        client.fill(outside, colour);
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(collector->count(), 1u);
    stopStream(stream);
}

TEST_F(X11CaptureTest, FramesKeepTheIntervalAndCarryTheMomentOfTheirGrab) {
    ::Window window = client.createWindow(10, 10, 100, 100, kRed);
    const int framesPerSecond = 20;
    // Small frames, and enough of them for the collector to keep them all.
    StreamConfiguration config = configuration(192, 108, framesPerSecond);
    config.queueDepth = 64;
    // The start itself grabs the first frame.
    int64_t started = monotonicNanoseconds();
    auto stream = startStream(ContentFilter::displayExcludingWindows(display(), {}), config);
    for (int i = 0; i < 100; ++i) {
        // A change every 10 ms against an interval of 50 ms: about five changes fall into one
        // interval, so the interval, not the lack of changes, limits the frames.
        client.fill(window, i % 2 ? kBlue : kGreen);
        std::this_thread::sleep_for(10ms);
    }
    int64_t elapsed = monotonicNanoseconds() - started;
    // Four intervals, so the frame for the last change can still arrive before the stop.
    std::this_thread::sleep_for(200ms);
    stopStream(stream);

    auto frames = collector->frames();
    const int64_t interval = 1000000000 / framesPerSecond;
    // The first frame comes at once, the last change may still give one an
    // interval after the changes end, and a picture may be taken up to an
    // eighth of an interval early and one a quarter late without moving the
    // next: so at most 3/8 of an interval more than one frame per interval.
    EXPECT_LE(static_cast<int64_t>(frames.size()), (elapsed + interval + interval * 3 / 8) / interval + 1);
    ASSERT_GE(frames.size(), 3u) << "changes every 10 ms must give frames";
    for (size_t i = 0; i < frames.size(); ++i) {
        const SampleBuffer& sample = frames[i].sample;
        ASSERT_EQ(sample.timingTable().size(), 1u);
        EXPECT_FALSE(sample.timingTable()[0].duration.isValid());
        EXPECT_FALSE(sample.timingTable()[0].decodeTimeStamp.isValid());
        MediaTime stamp = sample.presentationTime();
        ASSERT_TRUE(stamp.isValid());
        // Brought to nanoseconds so that it can be compared with deliveredAt.
        int64_t grabbed = convertScale(stamp, 1000000000).value;
        EXPECT_LE(grabbed, frames[i].deliveredAt);
        // The stamp is the grab, not the delivery: on a loaded machine the
        // hand-over may still take a while.
        EXPECT_LT(frames[i].deliveredAt - grabbed, 2000000000) << "a frame took over 2 s to arrive";
        if (i > 0) {
            int64_t previous = convertScale(frames[i - 1].sample.presentationTime(), 1000000000).value;
            // The smallest gap allowed: a frame a quarter late followed by one an eighth early
            // leaves 1 - 1/4 - 1/8 = 5/8 of the interval, 31.25 ms here.
            EXPECT_GE(grabbed - previous, interval * 5 / 8) << "frames " << i - 1 << " and " << i;
        }
    }
}

TEST_F(X11CaptureTest, ConsumerHoldingEveryFrameMakesGrabsWaitNotQueue) {
    ::Window window = client.createWindow(10, 10, 100, 100, kRed);
    StreamConfiguration config = configuration(320, 180);
    // The collector's first two stored frames use up the whole depth, so nothing further can be
    // grabbed until forget().
    config.queueDepth = 2;
    auto stream = startStream(ContentFilter::displayExcludingWindows(display(), {}), config);
    ASSERT_TRUE(collector->waitForCount(1));
    client.fill(window, kBlue);
    ASSERT_TRUE(collector->waitForCount(2));
    // 100 ms is about six intervals, so each colour would get a frame of its own if an image were
    // free.
    for (uint32_t colour : {kGreen, kCyan, kYellow}) {
        client.fill(window, colour);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(collector->count(), 2u) << "grabbed while the consumer held both frames";

    // Both frames back: the change still waiting is grabbed.
    collector->forget();
    // Counting restarted with forget(), so this is the first frame after the pause. It must show
    // yellow, the last colour: the green and cyan states were passed over, not queued.
    auto latest = collector->waitForCount(1);
    ASSERT_TRUE(latest);
    // 10..110 of 1920 is 1..9 of 320.
    EXPECT_EQ(pixel(*latest->sample.imageBuffer(), 5, 5), kYellow);
    stopStream(stream);
}

// Frames of the display's own size are the memory the server grabs into: a
// frame still held must not be grabbed into again, at either size.
TEST_F(X11CaptureTest, HeldFramesKeepTheirPictureWhileLaterOnesArrive) {
    ::Window window = client.createWindow(10, 10, 100, 100, kRed);
    // Pixel 30,30 serves both sizes: at half size it corresponds to 60,60 of the screen, still
    // inside the window's 10..109.
    for (auto [width, height] : {std::pair{1920, 1080}, std::pair{960, 540}}) {
        StreamConfiguration config = configuration(width, height);
        // One image for the held frame, one for the newest and one free for the next grab.
        config.queueDepth = 3;
        client.fill(window, kRed);
        collector->forget();
        auto stream = startStream(ContentFilter::displayExcludingWindows(display(), {}), config);
        // The returned Frame is a copy that shares the sample, so the picture stays in use through
        // the later calls to forget().
        auto held = collector->waitFor(0, [](const ImageBuffer& frame) { return pixel(frame, 30, 30) == kRed; });
        ASSERT_TRUE(held) << width << "x" << height;
        // Six changes against a depth of three force images to be reused. Neighbouring colours
        // differ, so a frame of the previous change cannot pass for the next.
        uint32_t colours[] = {kBlue, kGreen, kCyan, kYellow, kBlue, kGreen};
        for (uint32_t colour : colours) {
            size_t before = collector->count();
            client.fill(window, colour);
            auto shown = collector->waitFor(before, [colour](const ImageBuffer& frame) {
                return pixel(frame, 30, 30) == colour;
            });
            ASSERT_TRUE(shown) << width << "x" << height;
            // Only the held frame and the newest stay out of the pool.
            collector->forget();
        }
        // Had the held image gone back into use, one of the later colours would stand here.
        EXPECT_EQ(pixel(*held->sample.imageBuffer(), 30, 30), kRed) << width << "x" << height;
        stopStream(stream);
    }
}

TEST_F(X11CaptureTest, StartAndStopCompleteOnceOnTheirOwnThreadAndNothingComesAfter) {
    ::Window window = client.createWindow(10, 10, 100, 100, kRed);
    auto stream = service.createStream(ContentFilter::displayExcludingWindows(display(), {}), configuration(64, 36));
    ASSERT_FALSE(stream->addStreamOutput(collector, collector->queue));
    EXPECT_TRUE(stream->addStreamOutput(collector, collector->queue)) << "a second output";

    Completion earlyStop;
    // The refused stop must leave the stream startable, which the starts below confirm.
    stream->stopCapture(earlyStop.callback());
    EXPECT_TRUE(earlyStop.wait()) << "stopping a stream that never started";

    Completion started;
    Completion startedTwice;
    stream->startCapture(started.callback());
    // Sent without waiting for the first answer, so the second start must be refused even if the
    // first is still under way.
    stream->startCapture(startedTwice.callback());
    EXPECT_FALSE(started.wait());
    EXPECT_TRUE(startedTwice.wait());
    EXPECT_NE(started.thread(), std::this_thread::get_id());
    ASSERT_TRUE(collector->waitForCount(1));

    Completion stopped;
    stream->stopCapture(stopped.callback());
    EXPECT_FALSE(stopped.wait());
    // Read after the stop has been answered: a frame delivered before that is allowed, one after
    // it is not.
    size_t frames = collector->count();
    client.fill(window, kBlue);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(collector->count(), frames) << "a frame after the stop completion";
    // Checked after the 300 ms pause, so that a late second answer to any of the four would be
    // counted.
    for (Completion* completion : {&earlyStop, &started, &startedTwice, &stopped}) EXPECT_EQ(completion->calls(), 1u);

    // It starts again, with a first frame of its own.
    Completion restarted;
    stream->startCapture(restarted.callback());
    EXPECT_FALSE(restarted.wait());
    // The earlier frames are still stored, so the first one after the restart is number frames +
    // 1.
    auto again = collector->waitForCount(frames + 1);
    ASSERT_TRUE(again);
    // The window turned blue while the stream was stopped, so this must be a new grab. At 64x36 a
    // pixel stands for 30 of the screen, and 2,2 begins at 60,60, inside the window.
    EXPECT_EQ(pixel(*again->sample.imageBuffer(), 2, 2), kBlue);
    stopStream(stream);
}

TEST_F(X11CaptureTest, WithoutDisplayTheQueryAndTheStartSaySo) {
    // Fetched while the server can still be reached; the stream below needs a display for its
    // filter.
    Display known = display();
    // Copied into a string because setenv may invalidate the pointer from getenv. DISPLAY must be
    // set for this test.
    std::string saved = std::getenv("DISPLAY");
    setenv("DISPLAY", ":4095", 1);

    std::optional<Error> queryError;
    // Shared with the callback, so the semaphore still exists while signal() finishes, even if the
    // waiting test has already moved on.
    auto answered = std::make_shared<dispatch::Semaphore>();
    service.getShareableContent(false, true, [&queryError, answered](auto content, auto error) {
        EXPECT_FALSE(content);
        queryError = error;
        answered->signal();
    });
    ASSERT_TRUE(answered->waitFor(5s));
    ASSERT_TRUE(queryError);
    EXPECT_NE(queryError->message.find("cannot be opened"), std::string::npos) << queryError->message;
    EXPECT_NE(queryError->message.find(":4095"), std::string::npos);

    // Creating the stream does not report the unreachable server; the error is expected from the
    // start's completion.
    auto stream = service.createStream(ContentFilter::displayExcludingWindows(known, {}), configuration(64, 36));
    Completion started;
    stream->startCapture(started.callback());
    auto startError = started.wait();
    setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_TRUE(startError);
    EXPECT_NE(startError->message.find("cannot be opened"), std::string::npos);
}

}  // namespace
}  // namespace kavlin
