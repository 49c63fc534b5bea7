// Window ids of the desktops' sources: 32-bit, and never the same for two
// sources' windows.
#include <gtest/gtest.h>

#include "platform/window_ids/window_ids.h"

namespace kavlin {
namespace {

TEST(WindowIdsTest, FramesOfTheAccessibilityBus) {
    // The accepted extremes are 4194303 = 2^22 - 1 and 511 = 2^9 - 1, and one more in either is
    // refused. Together they take 31 of the 32 bits. Index 0 is valid, process id 0 is not.
    const struct {
        int32_t processID;
        int index;
        bool fits;
    } cases[] = {
        {1, 0, true}, {4194303, 511, true}, {27400, 3, true},
        {0, 0, false}, {-5, 0, false}, {4194304, 0, false}, {27400, 512, false}, {27400, -1, false},
    };
    for (const auto& c : cases) {
        const std::optional<uint32_t> id = window_ids::accessibleFrame({c.processID, c.index});
        ASSERT_EQ(id.has_value(), c.fits) << c.processID << " " << c.index;
        // A refused pair has no id to decode; the others must come back unchanged from the round
        // trip.
        if (!id) continue;
        const std::optional<window_ids::AccessibleFrame> frame = window_ids::accessibleFrameOf(*id);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->processID, c.processID);
        EXPECT_EQ(frame->index, c.index);
    }
}

// 0x1fffffff has its lower 29 bits set, the largest value that still leaves the top three clear.
TEST(WindowIdsTest, XWindowsAndSwayContainersAreNoFrames) {
    // X window ids have their top three bits clear.
    for (uint32_t id : {0x1fffffffu, 0x00400003u, 6u, 0u})
        EXPECT_FALSE(window_ids::accessibleFrameOf(id).has_value()) << id;
    EXPECT_EQ(window_ids::swayWindow(6), 6u);
    EXPECT_FALSE(window_ids::swayWindow(-1).has_value());
    // 2^32 is the first value too large for 32 bits; cut down to uint32_t it would turn into 0.
    EXPECT_FALSE(window_ids::swayWindow(int64_t{1} << 32).has_value());
}

TEST(WindowIdsTest, KwinWindowsAreNeitherXWindowsNorFrames) {
    const uint32_t id = *window_ids::kwinWindow("{07f3c183-a417-4433-bdda-46e237ea8d7e}");
    EXPECT_EQ(window_ids::kwinWindow("{07f3c183-a417-4433-bdda-46e237ea8d7e}"), id) << "the same in every program";
    // The two strings differ only in their last digit.
    EXPECT_NE(window_ids::kwinWindow("{07f3c183-a417-4433-bdda-46e237ea8d7f}"), id);
    // 1 << 29 is 0x20000000, one above the largest X window id and the same value that xWindow
    // refuses below.
    EXPECT_GE(id, 1u << 29) << "an X window id";
    EXPECT_FALSE(window_ids::accessibleFrameOf(id).has_value());
    EXPECT_FALSE(window_ids::kwinWindow("").has_value());

    const struct {
        int64_t window;
        bool fits;
    } xWindows[] = {{0x00400003, true}, {0x1fffffff, true}, {0, false}, {-1, false}, {0x20000000, false}};
    for (const auto& c : xWindows) EXPECT_EQ(window_ids::xWindow(c.window).has_value(), c.fits) << c.window;
}

}  // namespace
}  // namespace kavlin
