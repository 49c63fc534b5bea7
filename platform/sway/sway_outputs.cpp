/*
 * Turns sway's parsed output list into display areas, skipping entries it cannot use and keeping
 * the order of the rest.
 */
#include "platform/sway/sway_outputs.h"

#include "platform/window_ids/display_ids.h"

namespace kavlin::sway {

std::vector<DisplayArea> outputAreas(const nlohmann::json& outputs) {
    std::vector<DisplayArea> areas;
    if (!outputs.is_array()) return areas;
    for (const nlohmann::json& output : outputs) {
        if (!output.is_object() || !output.value("active", false)) continue;
        const auto name = output.find("name");
        const auto rect = output.find("rect");
        if (name == output.end() || !name->is_string() || rect == output.end() || !rect->is_object()) continue;
        DisplayArea area;
        area.name = name->get<std::string>();
        // The id depends on the connector's name alone, so moving or rescaling the output leaves
        // it unchanged.
        area.displayID = window_ids::connectorDisplay(area.name);
        area.frame = Rect{rect->value("x", 0.0), rect->value("y", 0.0), rect->value("width", 0.0),
                          rect->value("height", 0.0)};
        // A missing width or height was read as 0 above, so such an output is dropped here.
        if (area.frame.width <= 0 || area.frame.height <= 0) continue;
        const double scale = output.value("scale", 1.0);
        // A scale of 0 or below becomes 1, so callers always get a positive one.
        area.scale = scale > 0 ? scale : 1.0;
        areas.push_back(std::move(area));
    }
    return areas;
}

}  // namespace kavlin::sway
