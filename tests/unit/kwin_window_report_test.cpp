// KWin's windows as its script reports them, read as windows front to back:
// ordinary windows only, those shown before the hidden ones, each group by
// KWin's stacking order; X clients keep their X ids, Wayland clients are
// placed within their own surface.
#include <gtest/gtest.h>

#include "platform/kwin/kwin_window_report.h"
#include "platform/window_ids/window_ids.h"

namespace kavlin {
namespace {

using nlohmann::json;

json rect(int x, int y, int width, int height) { return {{"x", x}, {"y", y}, {"width", width}, {"height", height}}; }

// Builds a shown, ordinary window that is not active. An xWindow of 0 marks a Wayland client. The
// pid is 4000 plus the stacking order, so order 7 gives 4007, and frame and buffer differ in all
// four numbers so that a test can tell which one was used.
json window(const char* internalId, int stackingOrder, int64_t xWindow = 0) {
    return {{"caption", std::string("window ") + internalId},
            {"resourceClass", "app"},
            {"pid", 4000 + stackingOrder},
            {"internalId", internalId},
            {"windowId", xWindow},
            {"frame", rect(100, 50, 400, 300)},
            {"buffer", rect(104, 80, 392, 266)},
            {"noBorder", true},
            {"stackingOrder", stackingOrder},
            {"active", false},
            {"ordinary", true},
            {"shown", true}};
}

// Derives the number from the internal id with the shared function, so the expectations hold no
// fixed values. The id must be one that gives a number.
uint32_t idOf(const char* internalId) { return *window_ids::kwinWindow(internalId); }

TEST(KwinWindowReportTest, OrdinaryWindowsFrontToBackThenTheHiddenOnes) {
    json minimised = window("{m}", 9);
    minimised["shown"] = false;
    json dock = window("{d}", 8);
    dock["ordinary"] = false;
    json x = window("{x}", 5, 0x00400003);
    x["active"] = true;
    // The shown windows come out by falling order: {b} at 7, {x} at 5, {a} at 2. {m} has the
    // highest order, 9, but follows them because it is hidden. The dock and the plain string are
    // skipped without spoiling the rest.
    const json report = {window("{a}", 2), minimised, dock, x, window("{b}", 7), "not a window"};

    const std::vector<WindowInfo> windows = kwin::reportedWindows(report);
    std::vector<uint32_t> numbers;
    for (const WindowInfo& w : windows) numbers.push_back(w.number);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{idOf("{b}"), 0x00400003u, idOf("{a}"), idOf("{m}")}));
    EXPECT_FALSE(windows[3].onScreen);
    EXPECT_TRUE(windows[1].hasFocus);
    EXPECT_EQ(windows[0].name, "window {b}");
    EXPECT_EQ(windows[0].ownerPID, 4007);
    EXPECT_EQ(windows[0].bounds, (Rect{100, 50, 400, 300}));
}

TEST(KwinWindowReportTest, ElementsArePlacedWithinTheClientsOwnSurface) {
    json decorated = window("{k}", 1);
    decorated["noBorder"] = false;
    // Without KWin's border the content is the frame; with it, the buffer inside the frame. An X
    // client has no content rectangle, whatever its border.
    const struct {
        const char* what;
        json window;
        std::optional<Rect> content;
    } cases[] = {
        {"a client that draws its own decoration", window("{c}", 1), Rect{100, 50, 400, 300}},
        {"a client inside KWin's decoration", decorated, Rect{104, 80, 392, 266}},
        {"an X client, which places its elements on the screen", window("{x}", 1, 77), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::vector<WindowInfo> windows = kwin::reportedWindows(json::array({c.window}));
        ASSERT_EQ(windows.size(), 1u) << c.what;
        EXPECT_EQ(windows[0].content, c.content) << c.what;
    }
}

TEST(KwinWindowReportTest, WhatIsNoListOrNoWindowGivesNothing) {
    json noFrame = window("{f}", 1);
    noFrame.erase("frame");
    // Everything but the id is in place, so the empty id alone has to rule this window out.
    json noId = window("", 1);
    // Covers a null report, an object where a list is expected, and a proper list whose two
    // entries are both unusable.
    for (const json& report : {json(), json::object(), json::array({noFrame, noId})})
        EXPECT_TRUE(kwin::reportedWindows(report).empty()) << report.dump();
}

}  // namespace
}  // namespace kavlin
