#include "platform/sway/sway_window_tree.h"

#include <algorithm>

#include "platform/window_ids/window_ids.h"

namespace kavlin::sway {

namespace {

// Where a window sits, front first.
enum class Place { fullscreen, floating, tiled };

struct Found {
    const nlohmann::json* node;
    Place place;
};

bool isWindow(const nlohmann::json& node) { return node.contains("shell"); }

Rect rectOf(const nlohmann::json& node, const char* key) {
    const nlohmann::json& rect = node.value(key, nlohmann::json::object());
    return Rect{rect.value("x", 0.0), rect.value("y", 0.0), rect.value("width", 0.0), rect.value("height", 0.0)};
}

// The children of a container, the most recently focused first; `focus`
// lists their ids in that order.
std::vector<std::pair<const nlohmann::json*, bool>> childrenInFocusOrder(const nlohmann::json& node) {
    std::vector<std::pair<const nlohmann::json*, bool>> children;
    for (const char* key : {"nodes", "floating_nodes"}) {
        const bool floating = std::string_view(key) == "floating_nodes";
        if (const auto list = node.find(key); list != node.end() && list->is_array()) {
            for (const nlohmann::json& child : *list) children.emplace_back(&child, floating);
        }
    }
    std::vector<int64_t> focus;
    if (const auto list = node.find("focus"); list != node.end() && list->is_array()) {
        for (const nlohmann::json& id : *list)
            if (id.is_number_integer()) focus.push_back(id.get<int64_t>());
    }
    auto rank = [&focus](const nlohmann::json* child) {
        const int64_t id = child->value("id", int64_t{-1});
        return static_cast<size_t>(std::find(focus.begin(), focus.end(), id) - focus.begin());
    };
    std::stable_sort(children.begin(), children.end(),
                     [&rank](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
    return children;
}

void collect(const nlohmann::json& node, Place place, std::vector<Found>& found) {
    if (node.value("fullscreen_mode", 0) != 0) place = Place::fullscreen;
    if (isWindow(node)) {
        found.push_back({&node, place});
        return;
    }
    for (const auto& [child, floating] : childrenInFocusOrder(node))
        collect(*child, floating && place == Place::tiled ? Place::floating : place, found);
}

WindowInfo describe(const nlohmann::json& node) {
    WindowInfo info;
    info.number = window_ids::swayWindow(node.value("id", int64_t{0})).value_or(0);
    info.ownerPID = node.value("pid", 0);
    if (const auto name = node.find("name"); name != node.end() && name->is_string()) info.name = *name;
    // sway's rect is the window with its borders; the title bar, when it
    // has one, lies outside it.
    info.bounds = rectOf(node, "rect");
    info.onScreen = node.value("visible", false);
    info.hasFocus = node.value("focused", false);
    // A native Wayland client knows nothing of where its window lies: its
    // elements are placed within its content. Xwayland's clients know.
    if (node.value("shell", std::string()) != "xwayland") {
        const Rect inner = rectOf(node, "window_rect");
        info.content = Rect{info.bounds.x + inner.x, info.bounds.y + inner.y, inner.width, inner.height};
    }
    return info;
}

}  // namespace

std::vector<WindowInfo> treeWindows(const nlohmann::json& tree) {
    std::vector<Found> found;
    if (tree.is_object()) collect(tree, Place::tiled, found);
    // Windows of different outputs never overlap, nor do tiled ones; within
    // an output what is fullscreen covers the floating windows, which float
    // over the tiled ones.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.place < b.place; });
    std::vector<WindowInfo> windows;
    for (const Found& window : found) windows.push_back(describe(*window.node));
    std::stable_partition(windows.begin(), windows.end(), [](const WindowInfo& window) { return window.onScreen; });
    return windows;
}

}  // namespace kavlin::sway
