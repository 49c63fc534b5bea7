// A portal's monitor stream found among the compositor's monitors by its
// size, in points or in pixels, since the portals' positions cannot be
// trusted; the position only decides between monitors of one size.
#include <gtest/gtest.h>

#include "platform/portal/stream_placement.h"

namespace kavlin {
namespace {

DisplayArea monitor(const char* name, double x, double width, double height, double scale) {
    return DisplayArea{0, name, Rect{x, 0, width, height}, scale, false};
}

portal::ScreenCastOutput stream(int width, int height, int x = 0) {
    portal::ScreenCastOutput output;
    output.x = x;
    output.width = width;
    output.height = height;
    return output;
}

const std::vector<DisplayArea> kLayout = {monitor("HEADLESS-1", 0, 1280, 720, 1),
                                          monitor("HEADLESS-2", 1280, 1280, 720, 2),
                                          monitor("DP-1", 2560, 2194, 1234, 1.75)};

TEST(StreamPlacement, AStreamIsTheMonitorOfItsSizeInThePortalsUnit) {
    using portal::StreamSizeUnit;
    struct Case {
        portal::ScreenCastOutput stream;
        StreamSizeUnit unit;
        const char* monitor;
    };
    const Case cases[] = {
        // Pixels, at 0,0 as the wlroots portal says.
        {stream(2560, 1440), StreamSizeUnit::pixels, "HEADLESS-2"},
        {stream(1280, 720), StreamSizeUnit::pixels, "HEADLESS-1"},
        // 3840x2160 pixels at 1.75, 2194.3 points rounded by the compositor
        // and by the portal.
        {stream(2194, 1234), StreamSizeUnit::points, "DP-1"},
        {stream(2195, 1234), StreamSizeUnit::either, "DP-1"},
        {stream(3840, 2160), StreamSizeUnit::pixels, "DP-1"},
    };
    for (const Case& c : cases) {
        std::optional<portal::StreamPlace> place = portal::placeStream(c.stream, c.unit, kLayout);
        ASSERT_TRUE(place) << c.monitor;
        EXPECT_EQ(place->display.name, c.monitor);
        EXPECT_FALSE(place->doubt) << *place->doubt;
    }
}

TEST(StreamPlacement, MonitorsOfOneSizeAreToldApartByThePortalsPosition) {
    const std::vector<DisplayArea> twins = {monitor("HEADLESS-1", 0, 1280, 720, 1),
                                            monitor("HEADLESS-2", 1280, 1280, 720, 1)};
    std::optional<portal::StreamPlace> place = portal::placeStream(stream(1280, 720, 1280), portal::StreamSizeUnit::either, twins);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->display.name, "HEADLESS-2");
    EXPECT_FALSE(place->doubt);

    // A portal that says 0,0 for each cannot tell them apart when the
    // monitor at 0,0 is not the one: the first is taken, and that is said.
    std::vector<DisplayArea> elsewhere = twins;
    elsewhere[0].frame.x = 2560;
    place = portal::placeStream(stream(1280, 720), portal::StreamSizeUnit::either, elsewhere);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->display.name, "HEADLESS-1");
    ASSERT_TRUE(place->doubt);
    EXPECT_NE(place->doubt->find("HEADLESS-1, HEADLESS-2"), std::string::npos) << *place->doubt;

    // The wlroots and KDE portals (pixels) and GNOME's (points) say 0,0
    // whatever monitor they show: the twin at 0,0 is not thereby the one.
    // In points a monitor at scale 2 is the twin of one at 1 as well.
    for (portal::StreamSizeUnit unit : {portal::StreamSizeUnit::pixels, portal::StreamSizeUnit::points}) {
        place = portal::placeStream(stream(1280, 720), unit, twins);
        ASSERT_TRUE(place);
        EXPECT_TRUE(place->doubt) << "a known portal's 0,0 taken for a place";
    }
    place = portal::placeStream(stream(1280, 720), portal::StreamSizeUnit::points, kLayout);
    ASSERT_TRUE(place);
    EXPECT_TRUE(place->doubt) << "HEADLESS-1 and HEADLESS-2 are both 1280x720 points";
}

TEST(StreamPlacement, AStreamOfNoMonitorsSizeIsNotPlaced) {
    EXPECT_FALSE(portal::placeStream(stream(800, 600), portal::StreamSizeUnit::either, kLayout));
    // HEADLESS-2's size in points, where the portal counts pixels.
    EXPECT_FALSE(portal::placeStream(stream(1280, 720), portal::StreamSizeUnit::pixels,
                                     {monitor("HEADLESS-2", 1280, 1280, 720, 2)}));
    EXPECT_FALSE(portal::placeStream(stream(1280, 720), portal::StreamSizeUnit::either, {}));
}

}  // namespace
}  // namespace kavlin
