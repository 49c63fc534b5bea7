// The --displays answer, from a layout the test lays out.
#include <gtest/gtest.h>

#include "accessibility/command_line.h"
#include "accessibility/display_list.h"

namespace kavlin {
namespace {

using nlohmann::json;

// The reason is answered whether or not `areas` is empty, so the choice between listing the areas
// and reporting the reason is left to displayList.
struct LaidOut final : DisplayLayout {
    std::vector<DisplayArea> areas;
    std::vector<DisplayArea> displays() override { return areas; }
    std::string unavailableReason() override { return "the window server is gone"; }
};

TEST(DisplayListTest, EachMonitorInTheLayoutsOrderInPointsWithItsScale) {
    LaidOut layout;
    // The second id has its top bit set: 0x800000ef is 2147483887, above the largest signed 32-bit
    // value, and must not come out negative. Its negative y must pass through unchanged too.
    layout.areas = {DisplayArea{60, "eDP-1", Rect{0, 0, 1706.67, 960}, 1.5, true},
                    DisplayArea{0x800000efu, "RIGHT", Rect{1706.67, -120, 1920, 1080}, 1, false}};
    std::string problem;
    EXPECT_EQ(displayList(layout, problem), json::parse(R"({"status":"ok","displays":[
        {"displayId":60,"name":"eDP-1","x":0,"y":0,"width":1706.67,"height":960,"scale":1.5,"primary":true},
        {"displayId":2147483887,"name":"RIGHT","x":1706.67,"y":-120,"width":1920,"height":1080,"scale":1,
         "primary":false}]})"));
    EXPECT_EQ(problem, "");
}

TEST(DisplayListTest, NoMonitorIsUnavailableAndSaysWhy) {
    LaidOut layout;
    std::string problem;
    // With no areas the answer has a status and no "displays" key at all; the layout's reason goes
    // to `problem`.
    EXPECT_EQ(displayList(layout, problem), json({{"status", "unavailable"}}));
    EXPECT_EQ(problem, "No display is listed: the window server is gone");
}

// A trailing argument does not matter, --windows wins over --displays, and another case or a
// missing letter falls through to elementAtPoint.
TEST(DisplayListTest, TheRowComesAfterTheWindowListAndIsExact) {
    EXPECT_EQ(requestFor({"--displays"}), Request::displayList);
    EXPECT_EQ(requestFor({"--displays", "5"}), Request::displayList);
    EXPECT_EQ(requestFor({"--windows", "--displays"}), Request::windowList);
    EXPECT_EQ(requestFor({"--Displays"}), Request::elementAtPoint);
    EXPECT_EQ(requestFor({"--display"}), Request::elementAtPoint);
}

}  // namespace
}  // namespace kavlin
