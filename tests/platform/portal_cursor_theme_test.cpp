// The cursor theme and size a Wayland session draws with, chosen without an
// X display: the environment's, then GNOME's settings, then the default.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/portal/cursor_theme_choice.h"

namespace {

using kavlin::portal::chooseCursorTheme;
using kavlin::portal::CursorThemeChoice;

// Tests the choice in two layers. The table hands chooseCursorTheme its four inputs directly, so
// no process state matters, and shows that theme and size are settled independently. The second
// test goes through sessionCursorTheme, which gathers those inputs from the environment and
// GSettings itself, so it must prepare both before calling.
TEST(CursorThemeChoiceTest, EachValueFromTheFirstPlaceThatGivesIt) {
    // A null environment value stands for an unset variable, and nullopt for a setting that gives
    // nothing.
    struct Case {
        const char* what;
        const char* environmentTheme;
        const char* environmentSize;
        std::optional<std::string> settingsTheme;
        std::optional<int> settingsSize;
        CursorThemeChoice expected;
    };
    const Case cases[] = {
        {"the environment first", "Breeze", "32", "Adwaita", 48, {"Breeze", 32}},
        {"then the settings", nullptr, nullptr, "Adwaita", 48, {"Adwaita", 48}},
        {"each on its own", "Breeze", nullptr, "Adwaita", 48, {"Breeze", 48}},
        {"empty or unusable values count as unset", "", "big", "Adwaita", 48, {"Adwaita", 48}},
        {"a size that is not positive", nullptr, "-24", std::nullopt, 0, {"default", 24}},
        {"a size with more after the number", nullptr, "24px", std::nullopt, std::nullopt, {"default", 24}},
        {"nothing anywhere", nullptr, nullptr, std::nullopt, std::nullopt, {"default", 24}},
        {"an empty theme in the settings", nullptr, "64", "", std::nullopt, {"default", 64}},
    };
    for (const Case& c : cases) {
        CursorThemeChoice choice =
            chooseCursorTheme(c.environmentTheme, c.environmentSize, c.settingsTheme, c.settingsSize);
        // Theme and size are compared separately, so a failure shows which of them was chosen
        // wrongly.
        EXPECT_EQ(choice.theme, c.expected.theme) << c.what;
        EXPECT_EQ(choice.size, c.expected.size) << c.what;
    }
}

// GNOME's settings as the session's user has them, here in GSettings' memory
// backend: without XCURSOR_THEME and XCURSOR_SIZE they decide.
TEST(CursorThemeChoiceTest, GnomesSettingsAreReadWhenTheEnvironmentSaysNothing) {
    // Has to come before the first GSettings object, since GLib picks its default backend once per
    // process. The values written below then stay in this process and leave the user's settings
    // alone.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    ASSERT_TRUE(g_settings_set_string(settings, "cursor-theme", "DMZ-White"));
    ASSERT_TRUE(g_settings_set_int(settings, "cursor-size", 48));
    g_object_unref(settings);

    // Member initialisers run before the constructor's body, so both values are copied before
    // unsetenv removes them.
    struct Environment {
        std::string theme = std::getenv("XCURSOR_THEME") ? std::getenv("XCURSOR_THEME") : "";
        std::string size = std::getenv("XCURSOR_SIZE") ? std::getenv("XCURSOR_SIZE") : "";
        Environment() {
            unsetenv("XCURSOR_THEME");
            unsetenv("XCURSOR_SIZE");
        }
        ~Environment() {
            if (!theme.empty()) setenv("XCURSOR_THEME", theme.c_str(), 1);
            if (!size.empty()) setenv("XCURSOR_SIZE", size.c_str(), 1);
        }
    } environment;
    EXPECT_EQ(kavlin::portal::sessionCursorTheme(), (CursorThemeChoice{"DMZ-White", 48}));
    // The size now comes from the environment, 32 instead of 48, while the theme still comes from
    // the settings.
    setenv("XCURSOR_SIZE", "32", 1);
    EXPECT_EQ(kavlin::portal::sessionCursorTheme(), (CursorThemeChoice{"DMZ-White", 32}));
}

}  // namespace
