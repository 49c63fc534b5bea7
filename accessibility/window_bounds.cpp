/*
 * Answers the bounds request: parses the window number strictly, asks the window server for that
 * window and reports its size, with its place if known. Bad input and an unknown window get
 * different statuses.
 */
#include "accessibility/window_bounds.h"

#include "accessibility/host_protocol.h"

namespace kavlin {

std::optional<uint32_t> parseWindowNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after every digit, so the 64-bit value cannot wrap however long the text is:
        // 4294967295 passes, 4294967296 stops here.
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    if (negative && value != 0) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

nlohmann::json windowBounds(WindowServer& windowServer, const std::vector<std::string>& arguments) {
    // requestFor lets extra arguments through, so "--window 5 6" is turned down here.
    if (arguments.size() != 2) {
        return {{inspector_status::kKey, inspector_status::kInvalidWindow}};
    }
    const std::optional<uint32_t> number = parseWindowNumber(arguments[1]);
    if (!number) {
        return {{inspector_status::kKey, inspector_status::kInvalidWindow}};
    }
    const std::optional<WindowInfo> window = windowServer.window(*number);
    if (!window) {
        return {{inspector_status::kKey, inspector_status::kMissing}};
    }
    nlohmann::json result = {
        {inspector_status::kKey, inspector_status::kOk},
        {"width", window->bounds.width},
        {"height", window->bounds.height},
        {"onScreen", window->onScreen},
    };
    // An unknown position leaves x and y out, so a reader must test for the keys.
    if (window->positionKnown) {
        result["x"] = window->bounds.x;
        result["y"] = window->bounds.y;
    }
    return result;
}

}  // namespace kavlin
