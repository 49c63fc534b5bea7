#include "platform/x11/x11_visible_region.h"

#include <algorithm>
#include <optional>

namespace kavlin::x11 {

namespace {

struct TreeLinks {
    ::Window parent = 0;
    std::vector<::Window> children;  // bottom to top
};

std::optional<TreeLinks> treeLinks(::Display* display, ::Window window) {
    ::Window root = 0;
    TreeLinks links;
    ::Window* list = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &links.parent, &list, &count)) return std::nullopt;
    links.children.assign(list, list + count);
    if (list) XFree(list);
    return links;
}

// The window's inside, or with `withBorder` its outer edge, in root
// coordinates.
std::optional<PixelRect> rootRect(::Display* display, ::Window window, const XWindowAttributes& attributes,
                                  bool withBorder) {
    int x = 0;
    int y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) return std::nullopt;
    int border = withBorder ? attributes.border_width : 0;
    return PixelRect{x - border, y - border, attributes.width + 2 * border, attributes.height + 2 * border};
}

}  // namespace

// Every request's own answer tells whether it failed: a window that vanished
// meanwhile simply covers nothing.
std::vector<PixelRect> visibleRegion(::Display* display, ::Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return {};
    auto inside = rootRect(display, window, attributes, false);
    if (!inside) return {};
    std::vector<PixelRect> region{*inside};

    // Up to the root: each ancestor clips, and the last one below the root is
    // the top-level window whose stacking place decides what covers it.
    ::Window topLevel = window;
    for (;;) {
        auto links = treeLinks(display, topLevel);
        if (!links) return {};
        if (links->parent == attributes.root) break;
        XWindowAttributes parentAttributes;
        if (!XGetWindowAttributes(display, links->parent, &parentAttributes)) return {};
        auto parentInside = rootRect(display, links->parent, parentAttributes, false);
        if (!parentInside) return {};
        for (PixelRect& rect : region) rect = intersection(rect, *parentInside);
        topLevel = links->parent;
    }

    auto stack = treeLinks(display, attributes.root);
    if (!stack) return {};
    auto place = std::find(stack->children.begin(), stack->children.end(), topLevel);
    for (auto above = place == stack->children.end() ? place : place + 1; above != stack->children.end(); ++above) {
        XWindowAttributes cover;
        if (!XGetWindowAttributes(display, *above, &cover)) continue;
        if (cover.map_state != IsViewable || cover.c_class == InputOnly) continue;
        if (auto outer = rootRect(display, *above, cover, true)) subtract(region, *outer);
    }
    std::erase_if(region, [](const PixelRect& rect) { return rect.empty(); });
    return region;
}

}  // namespace kavlin::x11
