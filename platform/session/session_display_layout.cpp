#include "platform/session/session_display_layout.h"

#include "platform/session/compositor_display_layout.h"
#include "platform/session/session_type.h"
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

// Xwayland's RandR monitors are not taken where the compositor tells none:
// they are in Xwayland's pixels, which are not the compositor's points on a
// scaled output.
std::unique_ptr<DisplayLayout> waylandDisplayLayout() {
    if (std::optional<CompositorDisplayLayout> compositor = compositorDisplayLayout())
        return std::move(compositor->layout);
    return std::make_unique<UnknownDisplayLayout>();
}

}  // namespace

std::unique_ptr<DisplayLayout> sessionDisplayLayout() {
    if (!waylandSessionChosen()) return std::make_unique<X11DisplayLayout>();
    return waylandDisplayLayout();
}

}  // namespace kavlin
