#include "platform/mutter/mutter_monitors.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "platform/window_ids/display_ids.h"

namespace kavlin::mutter {

namespace {

constexpr const char* kStateType = "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})";
constexpr uint32_t kLogicalLayout = 1;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ModeSize {
    int width = 0;
    int height = 0;
};

// The size in pixels of each monitor's current mode, by connector.
std::map<std::string, ModeSize> currentModes(GVariant* monitors) {
    std::map<std::string, ModeSize> modes;
    GVariantIter monitorIter;
    g_variant_iter_init(&monitorIter, monitors);
    while (GVariant* monitor = g_variant_iter_next_value(&monitorIter)) {
        Variant ownedMonitor(monitor);
        const gchar* connector = nullptr;
        GVariant* modeList = nullptr;
        g_variant_get(monitor, "((&ssss)@a(siiddada{sv})@a{sv})", &connector, nullptr, nullptr, nullptr, &modeList,
                      nullptr);
        Variant ownedModes(modeList);
        GVariantIter modeIter;
        g_variant_iter_init(&modeIter, modeList);
        while (GVariant* mode = g_variant_iter_next_value(&modeIter)) {
            Variant ownedMode(mode);
            gint32 width = 0, height = 0;
            GVariant* properties = nullptr;
            g_variant_get(mode, "(&siiddad@a{sv})", nullptr, &width, &height, nullptr, nullptr, nullptr, &properties);
            Variant ownedProperties(properties);
            gboolean current = FALSE;
            if (g_variant_lookup(properties, "is-current", "b", &current) && current)
                modes[connector] = ModeSize{width, height};
        }
    }
    return modes;
}

}  // namespace

std::vector<DisplayArea> monitorAreas(GVariant* currentState) {
    std::vector<DisplayArea> areas;
    if (!currentState || !g_variant_is_of_type(currentState, G_VARIANT_TYPE(kStateType))) return areas;
    Variant monitors(g_variant_get_child_value(currentState, 1));
    Variant logicalMonitors(g_variant_get_child_value(currentState, 2));
    Variant properties(g_variant_get_child_value(currentState, 3));
    guint32 layoutMode = 0;
    const bool logical = g_variant_lookup(properties.get(), "layout-mode", "u", &layoutMode) &&
                         layoutMode == kLogicalLayout;
    const std::map<std::string, ModeSize> modes = currentModes(monitors.get());

    GVariantIter iter;
    g_variant_iter_init(&iter, logicalMonitors.get());
    while (GVariant* logicalMonitor = g_variant_iter_next_value(&iter)) {
        Variant owned(logicalMonitor);
        gint32 x = 0, y = 0;
        gdouble scale = 1;
        guint32 transform = 0;
        gboolean primary = FALSE;
        GVariant* members = nullptr;
        g_variant_get(logicalMonitor, "(iidub@a(ssss)@a{sv})", &x, &y, &scale, &transform, &primary, &members,
                      nullptr);
        Variant ownedMembers(members);
        if (g_variant_n_children(members) == 0) continue;
        const gchar* connector = nullptr;
        g_variant_get_child(members, 0, "(&ssss)", &connector, nullptr, nullptr, nullptr);
        const auto mode = modes.find(connector);
        if (mode == modes.end() || scale <= 0) continue;
        // Transforms 1, 3, 5 and 7 turn the monitor a quarter.
        const bool turned = transform % 2 == 1;
        double width = turned ? mode->second.height : mode->second.width;
        double height = turned ? mode->second.width : mode->second.height;
        DisplayArea area;
        area.name = connector;
        area.displayID = window_ids::connectorDisplay(area.name);
        area.primary = primary;
        if (logical) {
            // As mutter rounds a logical monitor's size.
            width = std::round(width / scale);
            height = std::round(height / scale);
            area.scale = scale;
        }
        area.frame = Rect{static_cast<double>(x), static_cast<double>(y), width, height};
        areas.push_back(std::move(area));
    }
    std::stable_partition(areas.begin(), areas.end(), [](const DisplayArea& area) { return area.primary; });
    return areas;
}

double clientUnitPoints(GVariant* currentState) {
    if (!currentState || !g_variant_is_of_type(currentState, G_VARIANT_TYPE(kStateType))) return 1;
    Variant logicalMonitors(g_variant_get_child_value(currentState, 2));
    Variant properties(g_variant_get_child_value(currentState, 3));
    guint32 layoutMode = 0;
    if (!g_variant_lookup(properties.get(), "layout-mode", "u", &layoutMode) || layoutMode == kLogicalLayout) return 1;
    double scale = 1;
    GVariantIter iter;
    g_variant_iter_init(&iter, logicalMonitors.get());
    bool first = true;
    while (GVariant* logicalMonitor = g_variant_iter_next_value(&iter)) {
        Variant owned(logicalMonitor);
        gdouble monitorScale = 1;
        gboolean primary = FALSE;
        g_variant_get(logicalMonitor, "(iidub@a(ssss)@a{sv})", nullptr, nullptr, &monitorScale, nullptr, &primary,
                      nullptr, nullptr);
        if ((primary || first) && monitorScale > 0) scale = monitorScale;
        first = false;
        if (primary) break;
    }
    return scale;
}

}  // namespace kavlin::mutter
