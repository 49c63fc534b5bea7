// The cursor theme and size a Wayland session's compositor draws the pointer
// with, as far as a program of the session can tell without an X display:
// XCURSOR_THEME and XCURSOR_SIZE (which compositors set for their clients),
// else GNOME's settings (org.gnome.desktop.interface cursor-theme and
// cursor-size), else the "default" theme at 24.
#pragma once

#include <optional>
#include <string>

namespace kavlin::portal {

struct CursorThemeChoice {
    std::string theme;
    int size = 0;

    bool operator==(const CursorThemeChoice&) const = default;
};

// Each of the theme and the size from the first place that gives it: the
// environment's values (nullptr when unset), then the settings' (nothing
// when there are none); an empty name or a size that is not a positive
// number counts as not given.
CursorThemeChoice chooseCursorTheme(const char* environmentTheme, const char* environmentSize,
                                    const std::optional<std::string>& settingsTheme,
                                    std::optional<int> settingsSize);

// The choice for this process's environment and the user's GNOME settings,
// when their schema is installed.
CursorThemeChoice sessionCursorTheme();

}  // namespace kavlin::portal
