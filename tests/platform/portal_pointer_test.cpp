// The pointer of a screen cast that gives it as metadata: the metadata read
// from a buffer's bytes, turned into global points and a cursor image, and
// the input platform that takes positions and shape from it and buttons from
// X11. The wlroots portal of the test session offers no cursor metadata, so
// the metadata here is made by hand as a compositor lays it out.
#include <gtest/gtest.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pipewire/stream_cursor.h"
#include "platform/portal/portal_input_platform.h"
#include "platform/portal/portal_pointer.h"
#include "platform/scripted/cursor_service.h"
#include "platform/scripted/input_event_tap.h"
#include "platform/scripted/input_pointer.h"
#include "recorder/input/input_recorder.h"

namespace {

using namespace kavlin;
using pipewire::readStreamCursor;
using pipewire::StreamCursor;

// Cursor metadata at (x, y); with `pixels`, a bitmap of `width` columns in
// `format`, `stride` bytes a row, its pixels `gap` bytes after the bitmap
// header.
std::vector<uint8_t> metadata(uint32_t id, int x, int y, std::vector<uint8_t> pixels = {}, uint32_t format = 0,
                              uint32_t width = 0, int32_t stride = 0, uint32_t gap = 0, int hotX = 0, int hotY = 0) {
    spa_meta_cursor cursor{};
    cursor.id = id;
    cursor.position = {x, y};
    cursor.hotspot = {hotX, hotY};
    std::vector<uint8_t> bytes(sizeof cursor);
    if (!pixels.empty()) {
        cursor.bitmap_offset = sizeof cursor;
        spa_meta_bitmap bitmap{};
        bitmap.format = format;
        bitmap.size = {width, static_cast<uint32_t>(pixels.size() / stride)};
        bitmap.stride = stride;
        bitmap.offset = sizeof bitmap + gap;
        bytes.resize(sizeof cursor + bitmap.offset);
        std::memcpy(bytes.data() + sizeof cursor, &bitmap, sizeof bitmap);
        bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    }
    std::memcpy(bytes.data(), &cursor, sizeof cursor);
    return bytes;
}

std::optional<StreamCursor> read(const std::vector<uint8_t>& bytes) {
    return readStreamCursor(bytes.data(), bytes.size());
}

TEST(StreamCursorTest, PositionAndNoNewDataFromTheCursorRecord) {
    EXPECT_FALSE(read(metadata(0, 10, 20))) << "an id of 0 carries no cursor data";
    std::vector<uint8_t> cut = metadata(1, 10, 20);
    cut.pop_back();
    EXPECT_FALSE(read(cut)) << "a record cut short";
    std::optional<StreamCursor> cursor = read(metadata(1, -5, 700));
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->x, -5);
    EXPECT_EQ(cursor->y, 700);
    EXPECT_FALSE(cursor->bitmap) << "no bitmap offset, no new shape";
}

TEST(StreamCursorTest, BitmapRowsBecomeArgbPixelsWhateverTheChannelOrder) {
    // One opaque-ish pixel of red 0x11, green 0x22, blue 0x33, alpha 0x44 in
    // each byte order the compositors use.
    struct Case {
        uint32_t format;
        std::vector<uint8_t> bytes;
    };
    for (const Case& c : std::vector<Case>{{SPA_VIDEO_FORMAT_BGRA, {0x33, 0x22, 0x11, 0x44}},
                                           {SPA_VIDEO_FORMAT_RGBA, {0x11, 0x22, 0x33, 0x44}},
                                           {SPA_VIDEO_FORMAT_ARGB, {0x44, 0x11, 0x22, 0x33}},
                                           {SPA_VIDEO_FORMAT_ABGR, {0x44, 0x33, 0x22, 0x11}}}) {
        std::optional<StreamCursor> cursor = read(metadata(1, 0, 0, c.bytes, c.format, 1, 4));
        ASSERT_TRUE(cursor && cursor->bitmap) << "format " << c.format;
        EXPECT_EQ(cursor->bitmap->argb, std::vector<uint32_t>{0x44112233u}) << "format " << c.format;
    }

    // Two rows of two pixels, each row padded to 12 bytes, the pixels 4
    // bytes after the bitmap header.
    std::vector<uint8_t> rows = {1, 0, 0, 255, 2, 0, 0, 255, 9, 9, 9, 9, 3, 0, 0, 255, 4, 0, 0, 255, 9, 9, 9, 9};
    std::optional<StreamCursor> cursor = read(metadata(7, 100, 50, rows, SPA_VIDEO_FORMAT_BGRA, 2, 12, 4, 3, 5));
    ASSERT_TRUE(cursor && cursor->bitmap);
    EXPECT_EQ(cursor->bitmap->width, 2);
    EXPECT_EQ(cursor->bitmap->height, 2);
    EXPECT_EQ(cursor->bitmap->hotSpotX, 3);
    EXPECT_EQ(cursor->bitmap->hotSpotY, 5);
    EXPECT_EQ(cursor->bitmap->argb, (std::vector<uint32_t>{0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u}));
}

TEST(StreamCursorTest, ABitmapThatDoesNotFitIsLeftOutAndThePositionKept) {
    std::vector<uint8_t> pixel = {1, 2, 3, 4};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> pastTheEnd = metadata(1, 4, 6, pixel, SPA_VIDEO_FORMAT_BGRA, 1, 4);
    pastTheEnd.resize(pastTheEnd.size() - 1);
    std::vector<uint8_t> insideTheRecord = metadata(1, 4, 6, pixel, SPA_VIDEO_FORMAT_BGRA, 1, 4);
    spa_meta_cursor record;
    std::memcpy(&record, insideTheRecord.data(), sizeof record);
    record.bitmap_offset = 4;
    std::memcpy(insideTheRecord.data(), &record, sizeof record);
    for (const Case& c : std::vector<Case>{
             {"pixels past the end of the metadata", pastTheEnd},
             {"a bitmap header inside the cursor record", insideTheRecord},
             {"a format without alpha", metadata(1, 4, 6, pixel, SPA_VIDEO_FORMAT_RGB, 1, 4)},
             {"rows shorter than the width", metadata(1, 4, 6, pixel, SPA_VIDEO_FORMAT_BGRA, 2, 4)},
             {"no format", metadata(1, 4, 6, pixel, 0, 1, 4)},
         }) {
        std::optional<StreamCursor> cursor = read(c.bytes);
        ASSERT_TRUE(cursor) << c.what;
        EXPECT_EQ(cursor->x, 4) << c.what;
        EXPECT_FALSE(cursor->bitmap) << c.what;
    }
}

StreamCursor at(int x, int y, std::optional<pipewire::CursorBitmap> bitmap = std::nullopt) {
    return StreamCursor{x, y, std::move(bitmap)};
}

TEST(PortalPointerTest, StreamPixelsBecomeGlobalPointsAndTheLastShapeStays) {
    portal::PortalPointer pointer;
    EXPECT_FALSE(pointer.location());
    EXPECT_FALSE(pointer.image());
    std::vector<Point> moves;
    pointer.setMoveListener([&](Point location) { moves.push_back(location); });

    // A monitor right of another, 1280 points wide, streamed at twice that.
    portal::ScreenCastOutput output{42, 1280, 0, 1280, 720};
    pointer.update(at(200, 100, pipewire::CursorBitmap{24, 24, 4, 2, std::vector<uint32_t>(24 * 24, 0xFF000000u)}),
                   output, 2560);
    ASSERT_TRUE(pointer.location());
    EXPECT_EQ(*pointer.location(), (Point{1380, 50}));
    ASSERT_TRUE(pointer.image());
    EXPECT_EQ(pointer.image()->width, 24);
    EXPECT_EQ(pointer.image()->hotSpotX, 4);
    EXPECT_EQ(pointer.image()->hotSpotY, 2);

    pointer.update(at(200, 100), output, 2560);
    pointer.update(at(202, 100), output, 2560);
    EXPECT_EQ(pointer.image()->width, 24) << "a metadata without a bitmap keeps the shape";
    EXPECT_EQ(moves, (std::vector<Point>{{1380, 50}, {1381, 50}})) << "only moves reach the listener";

    pointer.setMoveListener(nullptr);
    pointer.update(at(300, 100), output, 2560);
    EXPECT_EQ(moves.size(), 2u);
}

// What a tap delivered, waited for with a deadline.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TapEvent> events;

    void add(const TapEvent& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
        changed.notify_all();
    }
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= count; });
    }
    std::vector<TapEvent> all() {
        std::lock_guard lock(mutex);
        return events;
    }
};

class PortalInputPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        x11_ = InputPlatform{taps_, cursors_, location_};
        platform_ = portal::makePortalInputPlatform(pointer_, x11_);
    }

    // A running tap of the platform, as the input recorder runs one, once
    // it is enabled.
    std::shared_ptr<EventTap> startTap(Received& received) {
        tap_ = platform_.taps->createListenOnlyTap(InputRecorder::kEventMask,
                                                   [&received](const TapEvent& event) { received.add(event); });
        if (!tap_) return nullptr;
        thread_ = std::thread([tap = tap_] {
            tap->enable();
            tap->run();
        });
        EXPECT_FALSE(taps_->lastTap->threadName().empty()) << "the tap was not enabled within 10 s";
        return tap_;
    }
    // A test that failed half-way still ends its tap's thread.
    void TearDown() override {
        if (tap_) tap_->invalidate();
        if (thread_.joinable()) thread_.join();
    }

    portal::ScreenCastOutput output_{42, 0, 0, 1280, 720};
    std::shared_ptr<portal::PortalPointer> pointer_ = std::make_shared<portal::PortalPointer>();
    std::shared_ptr<scripted::ScriptedEventTapService> taps_ = std::make_shared<scripted::ScriptedEventTapService>();
    std::shared_ptr<scripted::ScriptedCursorService> cursors_ = std::make_shared<scripted::ScriptedCursorService>();
    std::shared_ptr<scripted::ScriptedPointerLocation> location_ =
        std::make_shared<scripted::ScriptedPointerLocation>();
    InputPlatform x11_;
    InputPlatform platform_;
    std::shared_ptr<EventTap> tap_;
    std::thread thread_;
};

TEST_F(PortalInputPlatformTest, UntilTheStreamShowsThePointerEverythingIsX11s) {
    location_->place(Point{5, 6});
    cursors_->setCurrentCursor(CursorImage{32, 32, 1, 1, std::nullopt});
    EXPECT_EQ(platform_.pointer->currentLocation(), (Point{5, 6}));
    ASSERT_TRUE(platform_.cursors->currentSystemCursor());
    EXPECT_EQ(platform_.cursors->currentSystemCursor()->width, 32);

    Received received;
    std::shared_ptr<EventTap> tap = startTap(received);
    ASSERT_TRUE(tap);
    ASSERT_TRUE(taps_->lastTap->deliver(TapEvent{TapEventType::mouseMoved, {7, 8}, kLeftButton, 0}));
    tap->invalidate();
    ASSERT_EQ(received.all().size(), 1u);
    EXPECT_EQ(received.all()[0].location, (Point{7, 8}));
}

TEST_F(PortalInputPlatformTest, OnceItDoesPositionsAndShapeAreTheStreamsAndButtonsX11s) {
    CursorImage arrow{24, 24, 3, 3, std::vector<uint32_t>(24 * 24, 1)};
    cursors_->setStandardCursor(StandardCursor::arrow, arrow);
    location_->place(Point{5, 6});
    Received received;
    std::shared_ptr<EventTap> tap = startTap(received);
    ASSERT_TRUE(tap);

    pointer_->update(at(640, 360, pipewire::CursorBitmap{24, 24, 3, 3, std::vector<uint32_t>(24 * 24, 1)}), output_,
                     1280);
    ASSERT_TRUE(received.waitFor(1)) << "the stream's position did not reach the tap";
    EXPECT_EQ(platform_.pointer->currentLocation(), (Point{640, 360}));
    ASSERT_TRUE(platform_.cursors->currentSystemCursor());
    EXPECT_EQ(platform_.cursors->currentSystemCursor()->pixels, arrow.pixels);
    ASSERT_TRUE(platform_.cursors->standardCursor(StandardCursor::arrow));

    // X11 sees motion over X clients only: the stream's positions replace it.
    ASSERT_TRUE(taps_->lastTap->deliver(TapEvent{TapEventType::mouseMoved, {1, 1}, kLeftButton, 0}));
    ASSERT_TRUE(taps_->lastTap->deliver(TapEvent{TapEventType::leftMouseDragged, {1, 1}, kLeftButton, 0}));
    ASSERT_TRUE(taps_->lastTap->deliver(TapEvent{TapEventType::leftMouseDown, {641, 361}, kLeftButton, 0}));
    pointer_->update(at(650, 370), output_, 1280);
    ASSERT_TRUE(received.waitFor(3));
    tap->invalidate();
    pointer_->update(at(700, 400), output_, 1280);

    std::vector<TapEvent> events = received.all();
    ASSERT_EQ(events.size(), 3u) << "X11's motion, or a position after the tap was invalidated, reached the tap";
    EXPECT_EQ(events[0].type, TapEventType::mouseMoved);
    EXPECT_EQ(events[0].location, (Point{640, 360}));
    EXPECT_EQ(events[1].type, TapEventType::leftMouseDown);
    EXPECT_EQ(events[2].type, TapEventType::mouseMoved);
    EXPECT_EQ(events[2].location, (Point{650, 370}));
}

TEST_F(PortalInputPlatformTest, NoTapWhenX11RefusesOne) {
    taps_->refuse();
    Received received;
    EXPECT_FALSE(startTap(received));
}

}  // namespace
