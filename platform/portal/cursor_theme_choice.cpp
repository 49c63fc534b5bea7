/*
 * Settles the theme and the size separately, each falling through from the environment to the
 * desktop settings to a built-in default. sessionCursorTheme collects the inputs from the process
 * and GSettings, and chooseCursorTheme decides from its arguments alone, without reading any
 * outside state.
 */
#include "platform/portal/cursor_theme_choice.h"

#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace kavlin::portal {

namespace {

constexpr const char* kDefaultTheme = "default";
constexpr int kDefaultSize = 24;
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";

// The whole text must be a decimal number from 1 to 4096: "48" gives 48, while "48px", "0" and
// "5000" give nothing.
std::optional<int> positiveNumber(const char* text) {
    if (!text || !*text) return std::nullopt;
    // strtol reports overflow through errno but never clears it, so an old error would reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0 || value > 4096) return std::nullopt;
    return static_cast<int>(value);
}

struct GnomeCursorSettings {
    std::optional<std::string> theme;
    std::optional<int> size;
};

// Asking GSettings for a schema that is not installed aborts the process:
// the schema and its keys are looked up first.
GnomeCursorSettings gnomeCursorSettings() {
    GnomeCursorSettings found;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return found;
    std::unique_ptr<GSettingsSchema, decltype(&g_settings_schema_unref)> schema(
        g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE), g_settings_schema_unref);
    // Both keys must exist: a schema with only one of them yields neither value.
    if (!schema || !g_settings_schema_has_key(schema.get(), "cursor-theme") ||
        !g_settings_schema_has_key(schema.get(), "cursor-size"))
        return found;
    std::unique_ptr<GSettings, decltype(&g_object_unref)> settings(g_settings_new_full(schema.get(), nullptr, nullptr),
                                                                   g_object_unref);
    // GSettings returns a newly allocated string, which the caller must free.
    std::unique_ptr<gchar, decltype(&g_free)> theme(g_settings_get_string(settings.get(), "cursor-theme"), g_free);
    if (theme) found.theme = theme.get();
    found.size = g_settings_get_int(settings.get(), "cursor-size");
    return found;
}

}  // namespace

CursorThemeChoice chooseCursorTheme(const char* environmentTheme, const char* environmentSize,
                                    const std::optional<std::string>& settingsTheme,
                                    std::optional<int> settingsSize) {
    CursorThemeChoice choice{kDefaultTheme, kDefaultSize};
    if (environmentTheme && *environmentTheme)
        choice.theme = environmentTheme;
    else if (settingsTheme && !settingsTheme->empty())
        choice.theme = *settingsTheme;
    // An environment size of "abc" with a settings size of 32 gives 32. The 4096 limit applies
    // only to the environment's text.
    if (std::optional<int> size = positiveNumber(environmentSize))
        choice.size = *size;
    else if (settingsSize && *settingsSize > 0)
        choice.size = *settingsSize;
    return choice;
}

CursorThemeChoice sessionCursorTheme() {
    const char* theme = std::getenv("XCURSOR_THEME");
    const char* size = std::getenv("XCURSOR_SIZE");
    GnomeCursorSettings settings;
    // The settings are read only for what the environment leaves open.
    if (!(theme && *theme) || !positiveNumber(size)) settings = gnomeCursorSettings();
    // With only XCURSOR_THEME set, both settings are read, but the environment's theme still wins
    // and just the size comes from them.
    return chooseCursorTheme(theme, size, settings.theme, settings.size);
}

}  // namespace kavlin::portal
