/*
 * Turns the layout's displays into the JSON answer of the display request, or into a status and a
 * reason when there are none.
 */
#include "accessibility/display_list.h"

#include "accessibility/host_protocol.h"

namespace kavlin {

nlohmann::json displayList(DisplayLayout& layout, std::string& problem) {
    const std::vector<DisplayArea> areas = layout.displays();
    // Only this branch writes `problem`; the caller can take empty text as success.
    if (areas.empty()) {
        problem = "No display is listed: " + layout.unavailableReason();
        return {{inspector_status::kKey, inspector_status::kUnavailable}};
    }
    nlohmann::json records = nlohmann::json::array();
    for (const DisplayArea& area : areas) {
        records.push_back({
            {"displayId", area.displayID},
            {"name", area.name},
            {"x", area.frame.x},
            {"y", area.frame.y},
            {"width", area.frame.width},
            {"height", area.frame.height},
            {"scale", area.scale},
            {"primary", area.primary},
        });
    }
    // Each inner pair starts with a string, so the braces build a JSON object, not an array.
    return {{inspector_status::kKey, inspector_status::kOk}, {"displays", std::move(records)}};
}

}  // namespace kavlin
