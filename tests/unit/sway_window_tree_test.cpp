// sway's tree read as windows front to back: where each window sits decides
// first, then how recently it had the focus; hidden windows come last.
#include <gtest/gtest.h>

#include "platform/sway/sway_window_tree.h"

namespace kavlin {
namespace {

using nlohmann::json;

json view(int id, const char* shell, json rect, bool visible = true, bool focused = false) {
    return {{"id", id},
            {"type", "con"},
            {"name", "window " + std::to_string(id)},
            {"pid", 1000 + id},
            {"shell", shell},
            {"rect", rect},
            {"window_rect", {{"x", 2}, {"y", 3}, {"width", 100}, {"height", 50}}},
            {"visible", visible},
            {"focused", focused},
            {"nodes", json::array()}};
}

json rect(int x, int y) { return {{"x", x}, {"y", y}, {"width", 104}, {"height", 55}}; }

std::vector<uint32_t> numbers(const std::vector<WindowInfo>& windows) {
    std::vector<uint32_t> result;
    for (const WindowInfo& window : windows) result.push_back(window.number);
    return result;
}

// One output with two workspaces: on the visible one two tiled windows
// (10 focused more recently than 11) inside a split, two floating ones (21
// more recently than 20) and a fullscreen one; on the other a hidden window.
json tree() {
    json fullscreen = view(30, "xdg_shell", rect(0, 0));
    fullscreen["fullscreen_mode"] = 1;
    json split = {{"id", 5}, {"type", "con"}, {"focus", {10, 11}},
                  {"nodes", {view(11, "xwayland", rect(640, 0)), view(10, "xdg_shell", rect(0, 0))}}};
    json visible = {{"id", 4},
                    {"type", "workspace"},
                    {"focus", {21, 5, 20, 30}},
                    {"nodes", {split, fullscreen}},
                    {"floating_nodes", {view(20, "xdg_shell", rect(300, 200)),
                                        view(21, "xdg_shell", rect(200, 150), true, true)}}};
    json hidden = {{"id", 6}, {"type", "workspace"}, {"nodes", {view(40, "xdg_shell", rect(0, 0), false)}}};
    json output = {{"id", 3}, {"type", "output"}, {"nodes", {hidden, visible}}};
    return {{"id", 1}, {"type", "root"}, {"nodes", {output}}};
}

TEST(SwayWindowTreeTest, FullscreenThenFloatingThenTiledEachByFocusThenHidden) {
    const std::vector<WindowInfo> windows = sway::treeWindows(tree());
    EXPECT_EQ(numbers(windows), (std::vector<uint32_t>{30, 21, 20, 10, 11, 40}));
    EXPECT_FALSE(windows.back().onScreen);
    EXPECT_TRUE(windows[1].hasFocus);
    EXPECT_FALSE(windows[0].hasFocus);
}

TEST(SwayWindowTreeTest, WaylandClientsArePlacedByTheirContentXClientsByTheScreen) {
    const std::vector<WindowInfo> windows = sway::treeWindows(tree());
    const WindowInfo& floating = windows[1];
    EXPECT_EQ(floating.name, "window 21");
    EXPECT_EQ(floating.ownerPID, 1021);
    EXPECT_EQ(floating.bounds, (Rect{200, 150, 104, 55}));
    EXPECT_TRUE(floating.positionKnown);
    ASSERT_TRUE(floating.content.has_value());
    EXPECT_EQ(*floating.content, (Rect{202, 153, 100, 50}));
    const WindowInfo& xClient = windows[4];
    EXPECT_EQ(xClient.number, 11u);
    EXPECT_FALSE(xClient.content.has_value());
}

TEST(SwayWindowTreeTest, WhatIsNoTreeGivesNoWindows) {
    EXPECT_TRUE(sway::treeWindows(json()).empty());
    EXPECT_TRUE(sway::treeWindows(json::array()).empty());
    EXPECT_TRUE(sway::treeWindows(json::parse("{\"id\":1,\"nodes\":[{\"nodes\":\"x\"}]}")).empty());
}

}  // namespace
}  // namespace kavlin
