// sway's outputs read as the desktop's monitors: the logical rectangle and
// scale of each active one, named and numbered by its connector.
#include <gtest/gtest.h>

#include "platform/sway/sway_outputs.h"
#include "platform/window_ids/display_ids.h"

namespace kavlin {
namespace {

using nlohmann::json;

// The mode is the logical size times the scale: 1280 by 720 at scale 2 gives 2560 by 1440, while
// the rectangle keeps 1280 by 720. The id is 3 for every output.
json output(const char* name, int x, int width, double scale, bool active = true) {
    return {{"id", 3},
            {"name", name},
            {"active", active},
            {"scale", scale},
            {"rect", {{"x", x}, {"y", 0}, {"width", width}, {"height", 720}}},
            {"current_mode", {{"width", width * scale}, {"height", 720 * scale}}}};
}

TEST(SwayOutputs, EachActiveOutputIsItsLogicalRectangleWithItsScale) {
    // The third output is inactive, so two areas are expected from three entries.
    const json outputs = {output("HEADLESS-1", 0, 1280, 1), output("HEADLESS-2", 1280, 1280, 2),
                          output("HEADLESS-3", 0, 800, 1, false)};
    const std::vector<DisplayArea> areas = sway::outputAreas(outputs);
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0], (DisplayArea{window_ids::connectorDisplay("HEADLESS-1"), "HEADLESS-1", Rect{0, 0, 1280, 720}, 1,
                                     false}));
    EXPECT_EQ(areas[1], (DisplayArea{window_ids::connectorDisplay("HEADLESS-2"), "HEADLESS-2",
                                     Rect{1280, 0, 1280, 720}, 2, false}));
    // Both outputs carry the same sway id, so the difference has to come from the connector names.
    EXPECT_NE(areas[0].displayID, areas[1].displayID);
}

TEST(SwayOutputs, WhatIsNoOutputIsLeftOut) {
    json sizeless = output("HEADLESS-1", 0, 0, 1);
    json nameless = output("HEADLESS-2", 0, 1280, 1);
    nameless.erase("name");
    // Three entries fail for different reasons: a zero width, a missing name, and a number where
    // an object belongs. The next check passes an object in place of the list.
    EXPECT_TRUE(sway::outputAreas({sizeless, nameless, 7}).empty());
    EXPECT_TRUE(sway::outputAreas(json::object()).empty());
}

}  // namespace
}  // namespace kavlin
