// The window list and the bounds of one window, on a scripted window server.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "accessibility/window_bounds.h"
#include "accessibility/window_list.h"
#include "platform/scripted/scripted_window_server.h"

namespace kavlin {
namespace {

using nlohmann::json;

// Runs windowList and windowBounds against a scripted window server that holds the windows a test
// gives it, and checks parseWindowNumber by itself. The helper builds an on-screen window with
// default layer and known position, and a test changes just the fields it is about. The list drops
// small windows and other layers and shortens names, while the bounds request looks up one number
// without the size filter, so a 20 by 10 window can still be answered there.
WindowInfo window(uint32_t number, Rect bounds, std::string owner = "Mail", std::string name = "Inbox") {
    WindowInfo info;
    info.number = number;
    info.ownerPID = 100;
    info.ownerName = std::move(owner);
    info.name = std::move(name);
    info.bounds = bounds;
    info.onScreen = true;
    return info;
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

TEST(WindowListTest, RecordsKeepTheServersOrderAndTypes) {
    scripted::ScriptedWindowServer server;
    server.setWindows({window(7, {10.5, -20, 800, 600}), window(3, {0, 0, 64, 64}, "Notes", "")});
    const json list = windowList(server);
    // Window 7 stays ahead of 3, so nothing sorts by number. nlohmann::json compares integers and
    // doubles by value, so a width of 800.0 equals the parsed 800.
    EXPECT_EQ(list, json::parse(R"([
        {"id":"7","app":"Mail","title":"Inbox","x":10.5,"y":-20,"width":800,"height":600},
        {"id":"3","app":"Notes","title":"","x":0,"y":0,"width":64,"height":64}])"));
    EXPECT_TRUE(list[0]["id"].is_string());
    EXPECT_TRUE(list[0]["width"].is_number());
}

TEST(WindowListTest, APlaceTheDesktopDoesNotTellIsLeftOut) {
    WindowInfo unplaced = window(4, {0, 0, 500, 300}, "gedit", "Notes");
    // The zeros in the bounds are no position here, so x and y must both be absent while the size
    // is kept.
    unplaced.positionKnown = false;
    scripted::ScriptedWindowServer server;
    server.setWindows({unplaced, window(7, {0, 0, 800, 600})});
    const json list = windowList(server);
    EXPECT_EQ(list[0], json::parse(R"({"id":"4","app":"gedit","title":"Notes","width":500,"height":300})"));
    // A genuine 0 is still written: the flag decides whether the keys appear, not the value.
    EXPECT_EQ(list[1]["x"], 0);

    EXPECT_EQ(windowBounds(server, {"--window", "4"}),
              json({{"status", "ok"}, {"width", 500}, {"height", 300}, {"onScreen", true}}));
}

TEST(WindowListTest, SmallWindowsAndOtherLayersAreLeftOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    WindowInfo floating = window(5, {0, 0, 300, 300});
    floating.layer = 3;
    scripted::ScriptedWindowServer server;
    // Both sides must reach 64 before any rounding, so 63.5 and 63.9 fail and 64 passes. NaN makes
    // every ordered comparison false, so a filter phrased as "width < 64" would let it through.
    server.setWindows({
        window(1, {0, 0, 63.5, 200}),
        window(2, {0, 0, 200, 63.9}),
        window(3, {0, 0, nan, 200}),
        window(4, {0, 0, 200, nan}),
        floating,
        window(6, {0, 0, 64, 64}),
    });
    const json list = windowList(server);
    // This has to stop the test on failure, since list[0] below needs an element to exist.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], "6");
}

TEST(WindowListTest, NamesAreCutInWholeCharacters) {
    // The character is two code points of four bytes each. A title limit of 120 counted in code
    // points would keep 60 thumbs, and one counted in bytes would keep 15.
    const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // one character of 8 bytes
    scripted::ScriptedWindowServer server;
    // The first window exceeds both limits, 80 for the app and 120 for the title; the second sits
    // exactly on them and must come back uncut.
    server.setWindows({window(1, {0, 0, 100, 100}, repeated("a", 100), repeated(thumbs, 130)),
                       window(2, {0, 0, 100, 100}, repeated("b", 80), repeated(thumbs, 120))});
    const json list = windowList(server);
    EXPECT_EQ(list[0]["app"], repeated("a", 80));
    EXPECT_EQ(list[0]["title"], repeated(thumbs, 120));
    EXPECT_EQ(list[1]["app"], repeated("b", 80));
    EXPECT_EQ(list[1]["title"], repeated(thumbs, 120));
}

TEST(WindowListTest, NoWindowsGiveAnEmptyArray) {
    scripted::ScriptedWindowServer server;
    const json list = windowList(server);
    // A default-constructed json is null and also counts as empty, so the type has to be checked
    // separately.
    EXPECT_TRUE(list.is_array());
    EXPECT_TRUE(list.empty());
}

TEST(WindowBoundsTest, WindowNumbers) {
    const struct {
        const char* text;
        std::optional<uint32_t> number;
    } cases[] = {
        {"5", 5u},
        {"+5", 5u},
        {"-0", 0u},
        {"-000", 0u},
        {"0004294967295", 4294967295u},
        {"-5", std::nullopt},
        {"5a", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"0x10", std::nullopt},
    };
    // Leading zeros do not count towards the range, which ends at 4294967295, the largest
    // uint32_t. A minus sign is accepted only before zeros. Comparing optionals keeps "-0", which
    // is the number 0, apart from "-", which is no number.
    for (const auto& c : cases) {
        EXPECT_EQ(parseWindowNumber(c.text), c.number) << '"' << c.text << '"';
    }
}

TEST(WindowBoundsTest, Answers) {
    WindowInfo hidden = window(9, {5, 6, 20, 10});
    hidden.onScreen = false;
    scripted::ScriptedWindowServer server;
    server.setWindows({window(7, {10, 20, 800, 600}), hidden});

    EXPECT_EQ(windowBounds(server, {"--window", "7"}),
              json({{"status", "ok"}, {"x", 10}, {"y", 20}, {"width", 800}, {"height", 600}, {"onScreen", true}}));
    EXPECT_EQ(windowBounds(server, {"--window", "+7"})["status"], "ok");
    // Any window the server knows is answered, small or off screen.
    EXPECT_EQ(windowBounds(server, {"--window", "9"}),
              json({{"status", "ok"}, {"x", 5}, {"y", 6}, {"width", 20}, {"height", 10}, {"onScreen", false}}));
    EXPECT_EQ(windowBounds(server, {"--window", "8"}), json({{"status", "missing"}}));
    // "-0" parses to 0, a valid number that no window here has, so the answer is "missing" and not
    // "invalid-window".
    EXPECT_EQ(windowBounds(server, {"--window", "-0"}), json({{"status", "missing"}}));
    // Window 7 exists, but the argument count is judged as well: the extra argument makes the
    // request invalid.
    EXPECT_EQ(windowBounds(server, {"--window", "7", "extra"}), json({{"status", "invalid-window"}}));
    EXPECT_EQ(windowBounds(server, {"--window", "-7"}), json({{"status", "invalid-window"}}));
}

}  // namespace
}  // namespace kavlin
