// The standard cursors as the files of a cursor theme draw them. libXcursor's
// file API reads them by theme name and size and needs no display, so a
// Wayland session without Xwayland has them as X11 has.
#pragma once

#include <string>

#include "contracts/input/cursor_service.h"

namespace kavlin {

// One standard cursor of `theme` (its "default" theme when it has none of
// the names) at the theme's size nearest `size`: the CSS name first, then
// the legacy X names older themes use. Nothing when no theme has any.
std::optional<CursorImage> loadThemeCursor(StandardCursor kind, const char* theme, int size);

// The standard cursors of one theme and size. The theme's files tell nothing
// of the cursor shown now.
class ThemeCursorService final : public CursorService {
public:
    ThemeCursorService(std::string theme, int size) : theme_(std::move(theme)), size_(size) {}

    std::optional<CursorImage> standardCursor(StandardCursor kind) override {
        return loadThemeCursor(kind, theme_.c_str(), size_);
    }
    std::optional<CursorImage> currentSystemCursor() override { return std::nullopt; }

private:
    const std::string theme_;
    const int size_;
};

}  // namespace kavlin
