// The monitors of a KDE Plasma session, from KWin's kde_output_device_v2
// globals on the session's Wayland display, asked afresh on a connection of
// each call's own, so that calls from several threads share nothing.
#pragma once

#include <memory>
#include <string>

#include "contracts/desktop/display_layout.h"

namespace kavlin {

class KWinDisplayLayout final : public DisplayLayout {
public:
    // Null when the compositor at `waylandDisplay` offers no output devices.
    static std::unique_ptr<KWinDisplayLayout> connect(const std::string& waylandDisplay);

    std::vector<DisplayArea> displays() override;

private:
    explicit KWinDisplayLayout(std::string waylandDisplay) : waylandDisplay_(std::move(waylandDisplay)) {}

    const std::string waylandDisplay_;
};

// The session's KWin at WAYLAND_DISPLAY; null when this is no KDE session.
std::unique_ptr<DisplayLayout> kwinSessionDisplayLayout();

}  // namespace kavlin
