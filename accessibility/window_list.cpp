#include "accessibility/window_list.h"

#include <string>

#include "accessibility/first_characters.h"

namespace kavlin {

namespace {

constexpr double minimumSide = 64;
constexpr std::size_t appCharacters = 80;
constexpr std::size_t titleCharacters = 120;

}  // namespace

nlohmann::json windowList(WindowServer& windowServer) {
    nlohmann::json records = nlohmann::json::array();
    for (const WindowInfo& window : windowServer.onScreenWindows()) {
        if (window.layer != 0) {
            continue;
        }
        // Written so that a NaN side fails too.
        if (!(window.bounds.width >= minimumSide && window.bounds.height >= minimumSide)) {
            continue;
        }
        nlohmann::json record = {
            {"id", std::to_string(window.number)},
            {"app", firstCharacters(window.ownerName, appCharacters)},
            {"title", firstCharacters(window.name, titleCharacters)},
            {"width", window.bounds.width},
            {"height", window.bounds.height},
        };
        // A place the desktop does not tell is left out rather than made up.
        if (window.positionKnown) {
            record["x"] = window.bounds.x;
            record["y"] = window.bounds.y;
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace kavlin
