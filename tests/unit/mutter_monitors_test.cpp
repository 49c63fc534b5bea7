// mutter's GetCurrentState read as the desktop's monitors: in the logical
// layout a monitor's size in points is its mode's pixels over its scale, in
// the physical layout its pixels; the primary comes first.
#include <gtest/gtest.h>
#include <glib.h>

#include <string>

#include "platform/mutter/mutter_monitors.h"
#include "platform/window_ids/display_ids.h"

namespace kavlin {
namespace {

struct Monitor {
    std::string connector;
    int width, height;
    int x, y;
    double scale;
    uint32_t transform;
    bool primary;
};

// A GetCurrentState answer: each monitor with a current mode and a smaller
// one, each in a logical monitor of its own.
GVariant* currentState(const std::vector<Monitor>& monitors, uint32_t layoutMode) {
    GVariantBuilder physical, logical, properties;
    g_variant_builder_init(&physical, G_VARIANT_TYPE("a((ssss)a(siiddada{sv})a{sv})"));
    g_variant_builder_init(&logical, G_VARIANT_TYPE("a(iiduba(ssss)a{sv})"));
    for (const Monitor& m : monitors) {
        GVariantBuilder modes;
        g_variant_builder_init(&modes, G_VARIANT_TYPE("a(siiddada{sv})"));
        const double scales[] = {1.0, 2.0};
        for (bool current : {false, true}) {
            GVariantBuilder modeProperties;
            g_variant_builder_init(&modeProperties, G_VARIANT_TYPE_VARDICT);
            if (current) g_variant_builder_add(&modeProperties, "{sv}", "is-current", g_variant_new_boolean(TRUE));
            g_variant_builder_add_value(
                &modes, g_variant_new("(siidd@ada{sv})", "mode", current ? m.width : 800, current ? m.height : 600,
                                      60.0, 1.0, g_variant_new_fixed_array(G_VARIANT_TYPE_DOUBLE, scales, 2, sizeof(double)),
                                      &modeProperties));
        }
        g_variant_builder_add_value(&physical, g_variant_new("((ssss)a(siiddada{sv})a{sv})", m.connector.c_str(),
                                                             "MetaVendor", "MetaProduct", "0x1", &modes, nullptr));
        GVariantBuilder members;
        g_variant_builder_init(&members, G_VARIANT_TYPE("a(ssss)"));
        g_variant_builder_add(&members, "(ssss)", m.connector.c_str(), "MetaVendor", "MetaProduct", "0x1");
        g_variant_builder_add_value(&logical, g_variant_new("(iiduba(ssss)a{sv})", m.x, m.y, m.scale, m.transform,
                                                            m.primary, &members, nullptr));
    }
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "layout-mode", g_variant_new_uint32(layoutMode));
    return g_variant_ref_sink(g_variant_new("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})", 7u,
                                            &physical, &logical, &properties));
}

DisplayArea area(const char* connector, Rect frame, double scale, bool primary) {
    return DisplayArea{window_ids::connectorDisplay(connector), connector, frame, scale, primary};
}

TEST(MutterMonitors, TheLogicalLayoutCountsLogicalPixels) {
    // mutter picks a fractional scale that divides the mode evenly: about
    // 1.5 for 2560x1440 is 2560/1712.
    const double fractional = 2560.0 / 1712;
    GVariant* state = currentState({{"Meta-0", 1920, 1080, 0, 0, 1, 0, false},
                                    {"Meta-1", 2560, 1440, 1920, 0, 2, 0, true},
                                    {"Meta-2", 2560, 1440, 3200, 0, fractional, 0, false},
                                    {"Meta-3", 2560, 1440, 4912, 0, 2, 1, false}},
                                   1);
    EXPECT_EQ(mutter::monitorAreas(state),
              (std::vector<DisplayArea>{area("Meta-1", Rect{1920, 0, 1280, 720}, 2, true),
                                        area("Meta-0", Rect{0, 0, 1920, 1080}, 1, false),
                                        area("Meta-2", Rect{3200, 0, 1712, 963}, fractional, false),
                                        // turned a quarter
                                        area("Meta-3", Rect{4912, 0, 720, 1280}, 2, false)}));
    // Clients' units are points.
    EXPECT_EQ(mutter::clientUnitPoints(state), 1);
    g_variant_unref(state);
}

TEST(MutterMonitors, ThePhysicalLayoutCountsPixels) {
    GVariant* state = currentState({{"Meta-0", 2560, 1440, 0, 0, 2, 0, true}, {"Meta-1", 1280, 720, 2560, 0, 1, 0, false}},
                                   2);
    EXPECT_EQ(mutter::monitorAreas(state),
              (std::vector<DisplayArea>{area("Meta-0", Rect{0, 0, 2560, 1440}, 1, true),
                                        area("Meta-1", Rect{2560, 0, 1280, 720}, 1, false)}));
    // A client on the primary monitor draws twice as large as it says.
    EXPECT_EQ(mutter::clientUnitPoints(state), 2);
    g_variant_unref(state);
}

TEST(MutterMonitors, AnAnswerOfAnotherShapeIsNoMonitors) {
    GVariant* other = g_variant_ref_sink(g_variant_new("(u)", 7u));
    EXPECT_TRUE(mutter::monitorAreas(other).empty());
    EXPECT_TRUE(mutter::monitorAreas(nullptr).empty());
    EXPECT_EQ(mutter::clientUnitPoints(other), 1);
    g_variant_unref(other);
}

}  // namespace
}  // namespace kavlin
