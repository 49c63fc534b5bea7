/*
 * Tries sway, mutter and KWin in turn and pairs the first layout found with its portal's unit;
 * once one answers, the later ones are not asked.
 */
#include "platform/session/compositor_display_layout.h"

#include "platform/kwin/kwin_display_layout.h"
#include "platform/mutter/mutter_display_layout.h"
#include "platform/sway/sway_display_layout.h"

namespace kavlin {

std::optional<CompositorDisplayLayout> compositorDisplayLayout() {
    if (auto sway = swaySessionDisplayLayout()) return CompositorDisplayLayout{std::move(sway), true};
    if (auto mutter = mutterSessionDisplayLayout()) return CompositorDisplayLayout{std::move(mutter), false};
    if (auto kwin = kwinSessionDisplayLayout()) return CompositorDisplayLayout{std::move(kwin), true};
    // sessionDisplayLayout turns this into an UnknownDisplayLayout, which lists no displays.
    return std::nullopt;
}

}  // namespace kavlin
