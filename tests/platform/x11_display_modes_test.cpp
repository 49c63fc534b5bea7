// Display modes against a real X server: the first display's current mode,
// and nothing for an id that names no output driving a picture.
#include <gtest/gtest.h>

#include "dispatch/dispatch.h"
#include "platform/x11/x11_display_modes.h"
#include "platform/x11/x11_screen_capture.h"

namespace kavlin {
namespace {

// The service answers through a callback, so the semaphore turns that into a plain return value;
// result is stored before the signal. With no content, the checks here fail without ending the
// test and an empty ShareableContent comes back, which the caller's own assertion on displays must
// catch.
ShareableContent content() {
    dispatch::Semaphore answered;
    std::optional<ShareableContent> result;
    X11ScreenCaptureService().getShareableContent(false, true,
                                                  [&](std::optional<ShareableContent> c, std::optional<Error>) {
                                                      result = std::move(c);
                                                      answered.signal();
                                                  });
    EXPECT_TRUE(answered.waitFor(std::chrono::seconds(10))) << "no shareable content";
    EXPECT_TRUE(result);
    return result.value_or(ShareableContent{});
}

TEST(X11DisplayModes, TheFirstDisplayHasItsPixelsAsPoints) {
    ShareableContent shareable = content();
    ASSERT_FALSE(shareable.displays.empty());
    const Display& first = shareable.displays.front();
    std::optional<screenrec::DisplayMode> mode = X11DisplayModes().currentMode(first.displayID);
    ASSERT_TRUE(mode) << "no mode for output " << first.displayID;
    // Pixels and points are both held against the one captured width, so this expects a scale of
    // 1.
    EXPECT_EQ(mode->pixelWidth, first.width);
    EXPECT_EQ(mode->width, first.width);
}

TEST(X11DisplayModes, AnIdOfNoOutputHasNoMode) {
    // Neither number can name an output: 0 is X's None, and 0x7fffffff has bits set above the 29
    // that X resource ids use.
    EXPECT_FALSE(X11DisplayModes().currentMode(0));
    EXPECT_FALSE(X11DisplayModes().currentMode(0x7fffffff));
}

}  // namespace
}  // namespace kavlin
