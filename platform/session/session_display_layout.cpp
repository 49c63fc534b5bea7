#include "platform/session/session_display_layout.h"

#include "platform/kwin/kwin_display_layout.h"
#include "platform/mutter/mutter_display_layout.h"
#include "platform/session/session_type.h"
#include "platform/sway/sway_display_layout.h"
#include "platform/x11/x11_display_layout.h"

namespace kavlin {

namespace {

// A session whose compositor is none of those that tell their monitors.
class UnknownDisplayLayout final : public DisplayLayout {
public:
    std::vector<DisplayArea> displays() override { return {}; }
    std::string unavailableReason() override {
        return "the monitors of this Wayland session are not told by its compositor to kavlin (X11 through Xwayland "
               "does not know where they lie)";
    }
};

// The one place where each Wayland compositor's own layout (sway's outputs,
// mutter's DisplayConfig, KWin's outputs) is chosen. Xwayland's RandR
// monitors are not taken instead: they are in Xwayland's pixels, which are
// not the compositor's points on a scaled output.
std::unique_ptr<DisplayLayout> waylandDisplayLayout() {
    if (auto sway = swaySessionDisplayLayout()) return sway;
    if (auto mutter = mutterSessionDisplayLayout()) return mutter;
    if (auto kwin = kwinSessionDisplayLayout()) return kwin;
    return std::make_unique<UnknownDisplayLayout>();
}

}  // namespace

std::unique_ptr<DisplayLayout> sessionDisplayLayout() {
    if (!waylandSessionChosen()) return std::make_unique<X11DisplayLayout>();
    return waylandDisplayLayout();
}

}  // namespace kavlin
