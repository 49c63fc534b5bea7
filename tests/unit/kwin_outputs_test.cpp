// KWin's output devices read as the desktop's monitors: the current mode's
// pixels, turned by the transform and divided by the scale, at the
// device's position, named and numbered by its connector.
#include <gtest/gtest.h>

#include "platform/kwin/kwin_outputs.h"
#include "platform/window_ids/display_ids.h"

namespace kavlin {
namespace {

kwin::OutputDevice device(const char* name, int x, int width, int height, double scale, int transform = 0) {
    kwin::OutputDevice output;
    output.name = name;
    output.x = x;
    output.modeWidth = width;
    output.modeHeight = height;
    output.scale = scale;
    output.transform = transform;
    return output;
}

TEST(KWinOutputs, EachOutputIsItsModeInPointsAtItsPosition) {
    struct Case {
        kwin::OutputDevice output;
        Rect frame;
    };
    const Case cases[] = {
        {device("Virtual-0", 0, 1280, 720, 1), Rect{0, 0, 1280, 720}},
        {device("Virtual-1", 1280, 2560, 1440, 2), Rect{1280, 0, 1280, 720}},
        // 3840 / 1.75 = 2194.3 and 2160 / 1.75 = 1234.3, rounded as KWin does.
        {device("DP-1", 2560, 3840, 2160, 1.75), Rect{2560, 0, 2194, 1234}},
        {device("eDP-1", 0, 2880, 1800, 1.5), Rect{0, 0, 1920, 1200}},
        // Turned a quarter (90, 270, and both flipped): portrait.
        {device("HDMI-1", 0, 1920, 1080, 1, 1), Rect{0, 0, 1080, 1920}},
        {device("HDMI-1", 0, 3840, 2160, 2, 3), Rect{0, 0, 1080, 1920}},
        {device("HDMI-1", 0, 1920, 1080, 1, 7), Rect{0, 0, 1080, 1920}},
        // Upside down or mirrored: as wide as its mode.
        {device("HDMI-1", 0, 1920, 1080, 1, 2), Rect{0, 0, 1920, 1080}},
        {device("HDMI-1", 0, 1920, 1080, 1, 4), Rect{0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        const std::vector<DisplayArea> areas = kwin::outputAreas({c.output});
        ASSERT_EQ(areas.size(), 1u) << c.output.name;
        EXPECT_EQ(areas[0], (DisplayArea{window_ids::connectorDisplay(c.output.name), c.output.name, c.frame,
                                         c.output.scale, false}))
            << c.output.name << " transform " << c.output.transform;
    }
}

TEST(KWinOutputs, OutputsKeepKWinsOrderAndTheirOwnIds) {
    const std::vector<DisplayArea> areas =
        kwin::outputAreas({device("Virtual-1", 1280, 2560, 1440, 2), device("Virtual-0", 0, 2560, 1440, 2)});
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0].name, "Virtual-1");
    EXPECT_EQ(areas[1].name, "Virtual-0");
    EXPECT_NE(areas[0].displayID, areas[1].displayID);
}

TEST(KWinOutputs, WhatIsNoShownOutputIsLeftOut) {
    kwin::OutputDevice disabled = device("HDMI-1", 0, 1920, 1080, 1);
    disabled.enabled = false;
    kwin::OutputDevice nameless = device("", 0, 1920, 1080, 1);
    kwin::OutputDevice modeless = device("DP-2", 0, 1920, 1080, 1);
    modeless.modeWidth.reset();
    modeless.modeHeight.reset();
    kwin::OutputDevice sizeless = device("DP-3", 0, 0, 1080, 1);
    EXPECT_TRUE(kwin::outputAreas({disabled, nameless, modeless, sizeless}).empty());
    // A scale KWin never gives is taken as none rather than dividing by it.
    const std::vector<DisplayArea> unscaled = kwin::outputAreas({device("DP-4", 0, 1920, 1080, 0)});
    ASSERT_EQ(unscaled.size(), 1u);
    EXPECT_EQ(unscaled[0].frame, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(unscaled[0].scale, 1);
}

}  // namespace
}  // namespace kavlin
