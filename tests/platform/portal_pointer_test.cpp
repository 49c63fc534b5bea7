// The pointer of a screen cast that gives it as metadata: the metadata read
// from a buffer's bytes, turned into global points and a cursor image, and
// the input platform that takes positions and shape from it and buttons from
// X11. The metadata is the compositors' own, saved from headless GNOME 43 and
// 48 and KDE Plasma 5.27 sessions (tests/fixtures/cursors: the bytes up to the
// bitmap's end), or made by hand as a compositor lays it out; the theme is the
// test display's Adwaita.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <spa/buffer/meta.h>
#include <unistd.h>
#include <spa/param/video/raw.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "contracts/media/host_clock.h"
#include "platform/pipewire/stream_cursor.h"
#include "platform/compositor_clicks/compositor_clicks.h"
#include "platform/portal/cursor_theme_choice.h"
#include "platform/portal/portal_input_platform.h"
#include "platform/portal/portal_pointer.h"
#include "platform/scripted/cursor_service.h"
#include "platform/scripted/input_event_tap.h"
#include "platform/scripted/input_pointer.h"
#include "platform/x11/cursor_service.h"
#include "platform/xcursor/theme_cursors.h"
#include "recorder/input/cursor_shapes.h"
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

// Cursor metadata as a compositor's buffer carries it: the saved bytes, then
// zeros up to the size it gave. Mutter offers one size; KWin takes the size
// asked for.
constexpr size_t kMutterMetadataSize = 589872;
const size_t kKWinMetadataSize = pipewire::cursorMetadataSize(pipewire::kMaxCursorSide);

std::vector<uint8_t> savedMetadata(const std::string& name, size_t size) {
    std::ifstream file(std::string(KAVLIN_TEST_FIXTURES) + "/cursors/" + name, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_FALSE(bytes.empty()) << "no fixture " << name;
    bytes.resize(size);
    return bytes;
}

std::vector<uint8_t> mutterMetadata(const std::string& name) { return savedMetadata(name, kMutterMetadataSize); }

std::vector<uint8_t> kwinMetadata(const std::string& name) { return savedMetadata(name, kKWinMetadataSize); }

// A theme told apart by its arrow: FNV-1a over the pixels of its 24-pixel
// image. adwaita-icon-theme 48 drew the arrow anew, so a compositor's bitmap
// of it is named against that theme only.
uint64_t arrowFingerprint(const CursorImage& arrow) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (uint32_t pixel : arrow.pixels.value_or(std::vector<uint32_t>{})) {
        hash ^= pixel;
        hash *= 0x100000001b3u;
    }
    return hash;
}
constexpr uint64_t kAdwaita43Arrow = 0x27138e5d194f1dd8u;  // Debian 12
constexpr uint64_t kAdwaita48Arrow = 0x16528fef9d3369f5u;  // Debian 13

// A compositor's saved bitmap of the plain arrow, drawn from the theme whose
// arrow has `themeArrow` for its fingerprint.
struct SavedArrow {
    std::string fixture;
    std::vector<uint8_t> bytes;
    double scale;
    uint64_t themeArrow;
};

std::vector<SavedArrow> savedArrows() {
    std::vector<SavedArrow> arrows = {
        {"mutter-43-arrow-scale-1.meta", mutterMetadata("mutter-43-arrow-scale-1.meta"), 1, kAdwaita43Arrow},
        {"kwin-5.27-arrow-scale-1.meta", kwinMetadata("kwin-5.27-arrow-scale-1.meta"), 1, kAdwaita43Arrow},
        {"mutter-48-arrow-scale-1.meta", mutterMetadata("mutter-48-arrow-scale-1.meta"), 1, kAdwaita48Arrow}};
    // Mutter's arrow over its own and Wayland clients' windows, and over X
    // clients (which Xwayland draws at 24 pixels and mutter scales), at each
    // scale GNOME offers near 1.25, 1.5, 1.75 and 2 for a 2560x1440 monitor.
    struct Scale {
        const char* name;
        double value;
    };
    for (Scale scale : {Scale{"1.25", 1.25}, Scale{"1.5", 2560.0 / 1712}, Scale{"1.75", 2560.0 / 1456},
                        Scale{"2", 2}}) {
        for (const char* drawer : {"mutter-43-arrow-scale-", "mutter-43-xwayland-arrow-scale-"}) {
            std::string fixture = std::string(drawer) + scale.name + ".meta";
            arrows.push_back({fixture, mutterMetadata(fixture), scale.value, kAdwaita43Arrow});
        }
    }
    return arrows;
}

// The saved arrows drawn from the theme `theme` reads; a theme that none
// was drawn from fails, since nothing would be tested.
std::vector<SavedArrow> savedArrowsOf(CursorService& theme) {
    std::optional<CursorImage> arrow = theme.standardCursor(StandardCursor::arrow);
    EXPECT_TRUE(arrow && arrow->pixels) << "the theme has no arrow";
    if (!arrow || !arrow->pixels) return {};
    uint64_t fingerprint = arrowFingerprint(*arrow);
    std::vector<SavedArrow> arrows = savedArrows();
    std::erase_if(arrows, [fingerprint](const SavedArrow& saved) { return saved.themeArrow != fingerprint; });
    EXPECT_FALSE(arrows.empty()) << "no saved bitmap was drawn from the installed theme, whose arrow's fingerprint is 0x"
                                 << std::hex << fingerprint;
    return arrows;
}

TEST(StreamCursorTest, TheCompositorsMetadataGivesTheirArrowAtEachScale) {
    EXPECT_LE(kMutterMetadataSize, pipewire::cursorMetadataSize(pipewire::kMaxCursorSide))
        << "the size asked for leaves out mutter's, which then sends no cursor metadata";
    struct Case {
        const char* fixture;
        std::vector<uint8_t> bytes;
        int side;
        int hotX;
        int hotY;
    };
    // At scale 2 mutter draws the theme's 48-pixel arrow, whose own hot spot
    // is 7,7, at 6,6. Adwaita 48's arrow has its tip at 3,1.
    for (const Case& c :
         {Case{"mutter-43-arrow-scale-1.meta", mutterMetadata("mutter-43-arrow-scale-1.meta"), 24, 4, 4},
          Case{"mutter-43-arrow-scale-2.meta", mutterMetadata("mutter-43-arrow-scale-2.meta"), 48, 6, 6},
          Case{"kwin-5.27-arrow-scale-1.meta", kwinMetadata("kwin-5.27-arrow-scale-1.meta"), 24, 4, 4},
          Case{"mutter-48-arrow-scale-1.meta", mutterMetadata("mutter-48-arrow-scale-1.meta"), 24, 3, 1}}) {
        std::optional<StreamCursor> cursor = read(c.bytes);
        ASSERT_TRUE(cursor && cursor->bitmap) << c.fixture;
        const pipewire::CursorBitmap& bitmap = *cursor->bitmap;
        EXPECT_EQ(bitmap.width, c.side) << c.fixture;
        EXPECT_EQ(bitmap.height, c.side) << c.fixture;
        EXPECT_EQ(bitmap.hotSpotX, c.hotX) << c.fixture;
        EXPECT_EQ(bitmap.hotSpotY, c.hotY) << c.fixture;
        // RGBA in memory: the outline just below the tip is (nearly) opaque,
        // the corner transparent.
        EXPECT_GE(bitmap.argb[static_cast<size_t>(c.hotY + 2) * c.side + c.hotX] >> 24, 0xF0u) << c.fixture;
        EXPECT_EQ(bitmap.argb[static_cast<size_t>(c.side) * c.side - 1], 0u) << c.fixture;
    }
}

StreamCursor at(int x, int y, std::optional<pipewire::CursorBitmap> bitmap = std::nullopt) {
    return StreamCursor{x, y, std::move(bitmap), std::nullopt};
}

TEST(PortalPointerTest, StreamPixelsBecomeGlobalPointsAndTheLastShapeStays) {
    portal::PortalPointer pointer;
    EXPECT_FALSE(pointer.location());
    EXPECT_FALSE(pointer.shape());
    std::vector<Point> moves;
    pointer.setMoveListener([&](Point location, int64_t) { moves.push_back(location); });

    // A monitor right of another, 1280 points wide, streamed at twice that.
    portal::ScreenCastOutput output{42, 1280, 0, 1280, 720};
    pointer.update(at(200, 100, pipewire::CursorBitmap{24, 24, 4, 2, std::vector<uint32_t>(24 * 24, 0xFF000000u)}),
                   output, 2560);
    ASSERT_TRUE(pointer.location());
    EXPECT_EQ(*pointer.location(), (Point{1380, 50}));
    std::shared_ptr<const portal::PointerShape> shape = pointer.shape();
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->bitmap.width, 24);
    EXPECT_EQ(shape->bitmap.hotSpotX, 4);
    EXPECT_EQ(shape->bitmap.hotSpotY, 2);
    EXPECT_EQ(shape->scale, 2);

    pointer.update(at(200, 100), output, 2560);
    pointer.update(at(202, 100), output, 2560);
    EXPECT_EQ(pointer.shape(), shape) << "a metadata without a bitmap keeps the shape";
    EXPECT_EQ(moves, (std::vector<Point>{{1380, 50}, {1381, 50}})) << "only moves reach the listener";

    pointer.setMoveListener(nullptr);
    pointer.update(at(300, 100), output, 2560);
    EXPECT_EQ(moves.size(), 2u);
}

TEST(PortalPointerTest, AWindowsPositionsAreTakenFromTheTopLeftOfItsCropRegion) {
    portal::PortalPointer pointer;
    // A window streamed at twice its points, in a buffer larger than it,
    // its part 40 pixels from the left and 60 from the top.
    portal::ScreenCastOutput window{7, 0, 0, 1280, 720, true};
    pointer.update(at(240, 160), window, 2560, PixelRect{40, 60, 1000, 500});
    ASSERT_TRUE(pointer.location());
    EXPECT_EQ(*pointer.location(), (Point{100, 50}));
    EXPECT_TRUE(pointer.windowRelative());
    pointer.update(at(240, 160), window, 2560);
    EXPECT_EQ(*pointer.location(), (Point{120, 80})) << "without a crop region the whole picture counts";
}

// A press the compositor tells apart from the stream reaches the recorder
// after the stream has moved on, or before the stream has shown where it
// happened: it is placed where the stream showed the pointer at its moment.
TEST(PortalPointerTest, ThePositionAtAMomentIsTheLastOneShownByThen) {
    portal::PortalPointer pointer;
    EXPECT_FALSE(pointer.locationAt(0));
    portal::ScreenCastOutput window{7, 0, 0, 1280, 720, true};
    auto stamped = [](int x, int64_t at) { return StreamCursor{x, 10, std::nullopt, at}; };
    pointer.update(stamped(100, 1'000'000'000), window, 1280);
    pointer.update(stamped(300, 3'000'000'000), window, 1280);
    // A picture's stamp older than the pointer-only buffer before it.
    pointer.update(stamped(200, 2'000'000'000), window, 1280);
    struct Case {
        int64_t at;
        double x;
    };
    for (const Case& c : {Case{500'000'000, 100}, Case{1'000'000'000, 100}, Case{1'999'999'999, 100},
                          Case{2'000'000'000, 200}, Case{2'500'000'000, 200}, Case{9'000'000'000, 300}}) {
        std::optional<Point> location = pointer.locationAt(c.at);
        ASSERT_TRUE(location) << c.at;
        EXPECT_EQ(location->x, c.x) << "at " << c.at;
    }
    EXPECT_EQ(pointer.location()->x, 200) << "the latest position given stays the present one";
}

// What a tap delivered, waited for with a deadline.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TapEvent> events;
    // The threads the callback ran on.
    std::vector<std::thread::id> threads;

    void add(const TapEvent& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
        threads.push_back(std::this_thread::get_id());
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
        platform_ = portal::makePortalInputPlatform(pointer_, x11_, cursors_);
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
    ASSERT_TRUE(received.waitFor(1));
    tap->invalidate();
    ASSERT_EQ(received.all().size(), 1u);
    EXPECT_EQ(received.all()[0].location, (Point{7, 8}));
}

// A position is as old as the buffer that carried it: mutter's buffers reach
// the recorder some 20 ms after it stamped them, with the picture taken
// then, and the sample must go with that picture.
TEST_F(PortalInputPlatformTest, APositionIsTimedByItsBuffersStamp) {
    Received received;
    std::shared_ptr<EventTap> tap = startTap(received);
    ASSERT_TRUE(tap);
    StreamCursor stamped = at(640, 360);
    stamped.monotonicNanoseconds = monotonicNanoseconds() - 40'000'000;
    pointer_->update(stamped, output_, 1280);
    // A stamp later than the arrival is taken as the arrival.
    StreamCursor ahead = at(650, 360);
    ahead.monotonicNanoseconds = monotonicNanoseconds() + 1'000'000'000;
    pointer_->update(ahead, output_, 1280);
    ASSERT_TRUE(received.waitFor(2)) << "the stream's positions did not reach the tap";
    std::vector<TapEvent> events = received.all();
    EXPECT_GE(events[0].ageMs, 40);
    EXPECT_LT(events[0].ageMs, 1000);
    EXPECT_GE(events[1].ageMs, 0);
    EXPECT_LT(events[1].ageMs, 1000);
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
    // A stream that tells no moment: the position is as old as its queueing.
    EXPECT_LT(events[0].ageMs, 1000);
    EXPECT_EQ(events[0].type, TapEventType::mouseMoved);
    EXPECT_EQ(events[0].location, (Point{640, 360}));
    EXPECT_EQ(events[1].type, TapEventType::leftMouseDown);
    EXPECT_EQ(events[2].type, TapEventType::mouseMoved);
    EXPECT_EQ(events[2].location, (Point{650, 370}));
}

// The cursor theme's image of `kind`, drawn as a compositor may draw it.
enum class Drawing { asTheThemeHasIt, alphaAppliedAgain, straightAlpha, twiceTheSize };

pipewire::CursorBitmap drawn(const CursorImage& image, Drawing drawing) {
    int width = static_cast<int>(image.width);
    int height = static_cast<int>(image.height);
    pipewire::CursorBitmap bitmap{width, height, static_cast<int>(image.hotSpotX), static_cast<int>(image.hotSpotY),
                                  *image.pixels};
    auto eachChannel = [&](auto change) {
        for (uint32_t& pixel : bitmap.argb) {
            uint32_t alpha = pixel >> 24;
            uint32_t result = alpha << 24;
            for (int shift : {16, 8, 0}) result |= (change((pixel >> shift) & 0xFF, alpha) & 0xFF) << shift;
            pixel = result;
        }
    };
    switch (drawing) {
    case Drawing::asTheThemeHasIt: break;
    case Drawing::alphaAppliedAgain: eachChannel([](uint32_t c, uint32_t a) { return (c * a + 127) / 255; }); break;
    case Drawing::straightAlpha:
        eachChannel([](uint32_t c, uint32_t a) { return a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a); });
        break;
    case Drawing::twiceTheSize: {
        pipewire::CursorBitmap large{width * 2, height * 2, bitmap.hotSpotX * 2, bitmap.hotSpotY * 2, {}};
        for (int y = 0; y < height * 2; ++y)
            for (int x = 0; x < width * 2; ++x) large.argb.push_back(bitmap.argb[(y / 2) * width + x / 2]);
        return large;
    }
    }
    return bitmap;
}

// The name the recorder gives the pointer's shape once the stream showed
// `bitmap` at `scale`.
std::optional<std::string> nameOf(const pipewire::CursorBitmap& bitmap, double scale,
                                  const std::shared_ptr<CursorService>& theme) {
    auto pointer = std::make_shared<portal::PortalPointer>();
    InputPlatform platform =
        portal::makePortalInputPlatform(pointer, InputPlatform{nullptr, theme, nullptr}, theme);
    portal::ScreenCastOutput output{42, 0, 0, 1280, 720};
    pointer->update(at(10, 10, bitmap), output, static_cast<int>(1280 * scale));
    CursorShapes shapes(platform.cursors);
    return shapes.current(0);
}

TEST(PortalCursorShapeTest, TheThemesShapesHaveOneNameHoweverTheCompositorDrawsThem) {
    auto theme = std::make_shared<X11CursorService>();
    std::optional<CursorImage> arrow = theme->standardCursor(StandardCursor::arrow);
    ASSERT_TRUE(arrow && arrow->pixels) << "no Adwaita arrow on the test display";

    // Mutter's own bitmaps of the plain arrow: its alpha applied once more,
    // and at scale 2 the theme's larger image with the hot spot a pixel off;
    // KWin's, whose half-transparent pixels differ from mutter's.
    for (const SavedArrow& saved : savedArrowsOf(*theme))
        EXPECT_EQ(nameOf(*read(saved.bytes)->bitmap, saved.scale, theme), "arrow") << saved.fixture;

    // Adwaita's arrow and the arrow with a menu share size and hot spot;
    // which is listed first must not decide.
    struct Case {
        StandardCursor kind;
        const char* name;
    };
    for (const Case& c : {Case{StandardCursor::arrow, "arrow"}, Case{StandardCursor::contextualMenu, "contextmenu"},
                          Case{StandardCursor::pointingHand, "pointinghand"}, Case{StandardCursor::iBeam, "ibeam"}}) {
        std::optional<CursorImage> image = theme->standardCursor(c.kind);
        ASSERT_TRUE(image && image->pixels) << c.name;
        for (Drawing drawing :
             {Drawing::asTheThemeHasIt, Drawing::alphaAppliedAgain, Drawing::straightAlpha, Drawing::twiceTheSize})
            EXPECT_EQ(nameOf(drawn(*image, drawing), drawing == Drawing::twiceTheSize ? 2 : 1, theme), c.name)
                << c.name << ", drawing " << static_cast<int>(drawing);
    }
}

// A Wayland session without Xwayland: the theme the session names is read
// from its files, and mutter's bitmaps are named as with a display.
TEST(PortalCursorShapeTest, TheThemeIsReadWithoutAnXDisplay) {
    // DISPLAY comes back however the test ends.
    struct NoDisplay {
        std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        NoDisplay() { unsetenv("DISPLAY"); }
        ~NoDisplay() {
            if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
        }
    } noDisplay;
    EXPECT_FALSE(X11CursorService().standardCursor(StandardCursor::arrow)) << "a display was reached";
    // The test services give the session's XCURSOR_THEME=Adwaita and
    // XCURSOR_SIZE=24.
    portal::CursorThemeChoice choice = portal::sessionCursorTheme();
    EXPECT_EQ(choice, (portal::CursorThemeChoice{"Adwaita", 24}));
    auto theme = std::make_shared<ThemeCursorService>(choice.theme, choice.size);
    for (const SavedArrow& saved : savedArrowsOf(*theme))
        EXPECT_EQ(nameOf(*read(saved.bytes)->bitmap, saved.scale, theme), "arrow") << saved.fixture;
    std::optional<CursorImage> menu = theme->standardCursor(StandardCursor::contextualMenu);
    ASSERT_TRUE(menu && menu->pixels);
    EXPECT_EQ(nameOf(drawn(*menu, Drawing::alphaAppliedAgain), 1, theme), "contextmenu");
}

TEST(PortalCursorShapeTest, AShapeNotInTheThemeIsGivenAsItIsInPoints) {
    auto theme = std::make_shared<X11CursorService>();
    auto pointer = std::make_shared<portal::PortalPointer>();
    InputPlatform platform =
        portal::makePortalInputPlatform(pointer, InputPlatform{nullptr, theme, nullptr}, theme);
    // The size and hot spot of Adwaita's arrow, but an opaque red square.
    pipewire::CursorBitmap square{48, 48, 8, 8, std::vector<uint32_t>(48 * 48, 0xFFFF0000u)};
    pointer->update(at(10, 10, square), portal::ScreenCastOutput{42, 0, 0, 1280, 720}, 2560);
    std::optional<CursorImage> image = platform.cursors->currentSystemCursor();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 24);
    EXPECT_EQ(image->hotSpotX, 4);
    EXPECT_EQ(image->pixels, square.argb);
}

TEST_F(PortalInputPlatformTest, InAWindowsStreamPressesArePlacedWhereTheStreamShowsThePointer) {
    Received received;
    std::shared_ptr<EventTap> tap = startTap(received);
    ASSERT_TRUE(tap);
    // X11 sees the press on the whole screen, the window's stream the
    // pointer on the window.
    portal::ScreenCastOutput window{42, 0, 0, 1280, 688, true};
    pointer_->update(at(100, 50), window, 1280);
    ASSERT_TRUE(received.waitFor(1));
    ASSERT_TRUE(taps_->lastTap->deliver(TapEvent{TapEventType::leftMouseDown, {100, 82}, kLeftButton, 0}));
    ASSERT_TRUE(received.waitFor(2));
    tap->invalidate();
    std::vector<TapEvent> events = received.all();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, TapEventType::leftMouseDown);
    EXPECT_EQ(events[1].location, (Point{100, 50}));
}

// On a Wayland session X11 sees the presses over X clients alone, and
// without Xwayland none: the tap says so, and the stream's positions come
// all the same.
TEST_F(PortalInputPlatformTest, WithX11sTapOnlyThePressesOverXClientsAreSeen) {
    Received received;
    ASSERT_TRUE(startTap(received));
    ASSERT_TRUE(tap_->unseenPresses());
    EXPECT_EQ(tap_->unseenPresses()->rfind("Mouse presses are recorded only over X clients", 0), 0u)
        << *tap_->unseenPresses();
}

// A user who may read the input devices: the presses come from them, over
// every window, placed where the stream last showed the pointer; X11's
// presses, which they include, are left out.
TEST_F(PortalInputPlatformTest, ReadableButtonDevicesGiveEveryPress) {
    int device[2];
    ASSERT_EQ(pipe2(device, O_CLOEXEC), 0);
    platform_ = portal::makePortalInputPlatform(pointer_, x11_, cursors_,
                                                [&device] { return std::vector<int>{device[0]}; });
    Received received;
    ASSERT_TRUE(startTap(received));
    EXPECT_FALSE(tap_->unseenPresses()) << *tap_->unseenPresses();

    pointer_->update(at(300, 200), output_, 1280);
    ASSERT_TRUE(received.waitFor(1));
    ASSERT_TRUE(taps_->lastTap->deliver(TapEvent{TapEventType::leftMouseDown, {1, 1}, kLeftButton, 0}));
    int64_t now = monotonicNanoseconds();
    input_event press{};
    press.input_event_sec = now / 1000000000;
    press.input_event_usec = now % 1000000000 / 1000;
    press.type = EV_KEY;
    press.code = BTN_RIGHT;
    press.value = 1;
    ASSERT_EQ(write(device[1], &press, sizeof press), static_cast<ssize_t>(sizeof press));
    ASSERT_TRUE(received.waitFor(2)) << "the device's press did not reach the tap";
    tap_->invalidate();
    close(device[1]);

    std::vector<TapEvent> events = received.all();
    ASSERT_EQ(events.size(), 2u) << "X11's press was kept beside the device's";
    EXPECT_EQ(events[1].type, TapEventType::rightMouseDown);
    EXPECT_EQ(events[1].buttonNumber, kRightButton);
    EXPECT_EQ(events[1].location, (Point{300, 200}));
    EXPECT_GE(events[1].ageMs, 0);
    EXPECT_LT(events[1].ageMs, 10000);
}

// Where none can be read the presses are X11's, as without the option.
TEST_F(PortalInputPlatformTest, NoReadableButtonDeviceLeavesThePressesToX11) {
    platform_ = portal::makePortalInputPlatform(pointer_, x11_, cursors_, [] { return std::vector<int>{}; });
    Received received;
    ASSERT_TRUE(startTap(received));
    ASSERT_TRUE(tap_->unseenPresses());
    ASSERT_TRUE(taps_->lastTap->deliver(TapEvent{TapEventType::leftMouseDown, {10, 20}, kLeftButton, 0}));
    ASSERT_TRUE(received.waitFor(1));
    EXPECT_EQ(received.all()[0].type, TapEventType::leftMouseDown);
}

TEST_F(PortalInputPlatformTest, WithoutX11sTapNoPressIsSeenAndThePositionsStillCome) {
    taps_->refuse();
    Received received;
    tap_ = platform_.taps->createListenOnlyTap(InputRecorder::kEventMask,
                                               [&received](const TapEvent& event) { received.add(event); });
    ASSERT_TRUE(tap_) << "no tap without X11's";
    ASSERT_TRUE(tap_->unseenPresses());
    EXPECT_EQ(tap_->unseenPresses()->rfind("No mouse presses are recorded", 0), 0u) << *tap_->unseenPresses();
    thread_ = std::thread([tap = tap_] {
        tap->enable();
        tap->run();
    });
    // The tap listens once its thread has enabled it: the pointer moves
    // until a position arrives.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int x = 0; received.all().empty(); ++x) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no stream position reached the tap within 10 s";
        pointer_->update(at(x, 360), output_, 1280);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(received.all()[0].location.y, 360);
}

}  // namespace

// The compositor's part, as the tap is handed it: answers with a watch whose
// presses the test sends, or not at all.
struct ScriptedCompositor {
    std::mutex mutex;
    compositor_clicks::Handler handler;
    bool answers = true;
    int asked = 0;

    portal::CompositorPresses presses() {
        return [this](compositor_clicks::Handler given) {
            std::lock_guard lock(mutex);
            ++asked;
            if (!answers) return compositor_clicks::Answer{nullptr, "run `turn-clicks-on`"};
            handler = std::move(given);
            return compositor_clicks::Answer{std::make_unique<compositor_clicks::Watch>(), std::nullopt};
        };
    }
    void send(int64_t button, bool pressed, Point location, int64_t microseconds) {
        compositor_clicks::Handler send;
        {
            std::lock_guard lock(mutex);
            send = handler;
        }
        send(compositor_clicks::ButtonChange{button, pressed, location, microseconds});
    }
};

int64_t monotonicMicroseconds() { return monotonicNanoseconds() / 1000; }

// Where the compositor answers, its presses are the only ones: each at its
// own place (not where the stream last showed the pointer) and its own
// moment; X11's are left out, and the input devices are not even opened.
TEST_F(PortalInputPlatformTest, TheCompositorsPressesAreTheOnlyOnesAtTheirOwnPlaceAndTime) {
    ScriptedCompositor compositor;
    bool devicesOpened = false;
    platform_ = portal::makePortalInputPlatform(
        pointer_, x11_, cursors_,
        [&devicesOpened] {
            devicesOpened = true;
            return std::vector<int>{};
        },
        compositor.presses());
    Received received;
    ASSERT_TRUE(startTap(received));
    EXPECT_FALSE(tap_->unseenPresses()) << *tap_->unseenPresses();
    EXPECT_FALSE(devicesOpened) << "a second source for the same presses";

    pointer_->update(at(300, 200), output_, 1280);
    ASSERT_TRUE(received.waitFor(1));
    ASSERT_TRUE(taps_->lastTap->deliver(TapEvent{TapEventType::leftMouseDown, {640, 400}, kLeftButton, 0}));
    int64_t sent = monotonicMicroseconds() - 40000;
    compositor.send(kRightButton, true, {640.5, 400.25}, sent);
    compositor.send(kRightButton, false, {641, 401}, sent + 5000);
    compositor.send(3, true, {642, 402}, sent + 6000);
    ASSERT_TRUE(received.waitFor(4));
    tap_->invalidate();

    std::vector<TapEvent> events = received.all();
    ASSERT_EQ(events.size(), 4u) << "X11's press was kept beside the compositor's";
    EXPECT_EQ(events[1].type, TapEventType::rightMouseDown);
    EXPECT_EQ(events[1].buttonNumber, kRightButton);
    EXPECT_EQ(events[1].location, (Point{640.5, 400.25}));
    // Delivered a moment after it happened: its age is at least what the
    // test made it, and the recording takes the press's own time from it.
    EXPECT_GE(events[1].ageMs, 40);
    EXPECT_LT(events[1].ageMs, 10000);
    EXPECT_EQ(events[2].type, TapEventType::rightMouseUp);
    EXPECT_NEAR(events[1].ageMs - events[2].ageMs, 5, 2);
    EXPECT_EQ(events[3].type, TapEventType::otherMouseDown);
    EXPECT_EQ(events[3].buttonNumber, 3);
}

// A window's stream knows where the pointer is on the window, not where the
// window is: a press is placed there, as an X11 press is.
TEST_F(PortalInputPlatformTest, InAWindowsStreamTheCompositorsPressesArePlacedOnTheWindow) {
    ScriptedCompositor compositor;
    platform_ = portal::makePortalInputPlatform(pointer_, x11_, cursors_, nullptr, compositor.presses());
    Received received;
    ASSERT_TRUE(startTap(received));
    pointer_->update(at(100, 50), portal::ScreenCastOutput{42, 0, 0, 1280, 688, true}, 1280);
    ASSERT_TRUE(received.waitFor(1));
    compositor.send(kLeftButton, true, {100, 82}, monotonicMicroseconds());
    ASSERT_TRUE(received.waitFor(2));
    tap_->invalidate();
    EXPECT_EQ(received.all()[1].location, (Point{100, 50}));
}

// Between a press and its release the stream's movements are drags of the
// held button, the left one first, then the right; the compositor's time
// that is no moment of this clock counts as now.
TEST_F(PortalInputPlatformTest, MovementsWithTheCompositorsButtonsHeldAreDrags) {
    ScriptedCompositor compositor;
    platform_ = portal::makePortalInputPlatform(pointer_, x11_, cursors_, nullptr, compositor.presses());
    Received received;
    ASSERT_TRUE(startTap(received));
    struct Step {
        std::optional<std::pair<int64_t, bool>> button;  // else a move
        TapEventType expected;
        int64_t expectedButton;
    };
    const Step steps[] = {
        {std::nullopt, TapEventType::mouseMoved, kLeftButton},
        {std::pair{kRightButton, true}, TapEventType::rightMouseDown, kRightButton},
        {std::nullopt, TapEventType::rightMouseDragged, kRightButton},
        {std::pair{kLeftButton, true}, TapEventType::leftMouseDown, kLeftButton},
        {std::nullopt, TapEventType::leftMouseDragged, kLeftButton},
        {std::pair{kLeftButton, false}, TapEventType::leftMouseUp, kLeftButton},
        {std::nullopt, TapEventType::rightMouseDragged, kRightButton},
        {std::pair{kRightButton, false}, TapEventType::rightMouseUp, kRightButton},
        {std::pair{int64_t{4}, true}, TapEventType::otherMouseDown, 4},
        {std::nullopt, TapEventType::otherMouseDragged, 4},
        {std::pair{int64_t{4}, false}, TapEventType::otherMouseUp, 4},
        {std::nullopt, TapEventType::mouseMoved, kLeftButton},
    };
    size_t count = 0;
    for (const Step& step : steps) {
        if (step.button)
            compositor.send(step.button->first, step.button->second, {10, 10}, 0);
        else
            pointer_->update(at(static_cast<int>(count) * 3, 100), output_, 1280);
        ASSERT_TRUE(received.waitFor(++count)) << "step " << count;
    }
    tap_->invalidate();
    std::vector<TapEvent> events = received.all();
    ASSERT_EQ(events.size(), std::size(steps));
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].type, steps[i].expected) << "step " << i;
        EXPECT_EQ(events[i].buttonNumber, steps[i].expectedButton) << "step " << i;
        // Taken as delivered now, not as the boot, hours ago.
        EXPECT_LT(events[i].ageMs, 1000) << "step " << i;
    }
}

// Where the compositor does not answer, the devices (else X11) give the
// presses, and the one line says what turns the compositor's on.
TEST_F(PortalInputPlatformTest, WhereTheCompositorDoesNotAnswerTheLineSaysWhatToRun) {
    ScriptedCompositor compositor;
    compositor.answers = false;
    platform_ = portal::makePortalInputPlatform(pointer_, x11_, cursors_, [] { return std::vector<int>{}; },
                                                compositor.presses());
    Received received;
    ASSERT_TRUE(startTap(received));
    EXPECT_EQ(compositor.asked, 1);
    ASSERT_TRUE(tap_->unseenPresses());
    EXPECT_EQ(*tap_->unseenPresses(),
              "Mouse presses are recorded only over X clients (through Xwayland): to record them over every window, "
              "run `turn-clicks-on`");
    ASSERT_TRUE(taps_->lastTap->deliver(TapEvent{TapEventType::leftMouseDown, {10, 20}, kLeftButton, 0}));
    ASSERT_TRUE(received.waitFor(1));
    EXPECT_EQ(received.all()[0].type, TapEventType::leftMouseDown);
}

// The callback runs on the servicing thread alone, whichever source the event
// came from: X11's tap, the stream, the compositor.
TEST_F(PortalInputPlatformTest, EverySourcesEventsReachTheCallbackOnTheServicingThread) {
    ScriptedCompositor compositor;
    platform_ = portal::makePortalInputPlatform(pointer_, x11_, cursors_, nullptr, compositor.presses());
    Received received;
    ASSERT_TRUE(startTap(received));
    ASSERT_TRUE(taps_->lastTap->deliver(TapEvent{TapEventType::mouseMoved, {7, 8}, kLeftButton, 0}));
    ASSERT_TRUE(received.waitFor(1));
    pointer_->update(at(300, 200), output_, 1280);
    ASSERT_TRUE(received.waitFor(2));
    compositor.send(kLeftButton, true, {300, 200}, monotonicMicroseconds());
    ASSERT_TRUE(received.waitFor(3));
    tap_->invalidate();
    std::lock_guard lock(received.mutex);
    for (std::thread::id thread : received.threads) EXPECT_EQ(thread, thread_.get_id());
}
