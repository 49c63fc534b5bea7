#include "platform/x11/x11_window_list.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_properties.h"

namespace kavlin::x11 {

namespace {

// Layers as the window list reports them: 0 for ordinary windows, below 0
// for the desktop, above 0 for panels and windows kept above the others.
constexpr int kDesktopLayer = -1;
constexpr int kFloatingLayer = 3;
constexpr int kDockLayer = 20;

std::vector<::Window> children(::Display* display, ::Window window) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* list = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &list, &count)) return {};
    std::vector<::Window> result(list, list + count);
    if (list) XFree(list);
    return result;
}

// The window inside a frame that carries WM_STATE, searched breadth first as
// window managers nest clients only a level or two deep.
std::optional<::Window> clientInside(::Display* display, ::Window frame) {
    std::vector<::Window> level{frame};
    while (!level.empty()) {
        std::vector<::Window> next;
        for (::Window window : level) {
            if (hasProperty(display, window, "WM_STATE")) return window;
            auto below = children(display, window);
            next.insert(next.end(), below.begin(), below.end());
        }
        level = std::move(next);
    }
    return std::nullopt;
}

std::string windowName(::Display* display, ::Window window) {
    if (auto name = textProperty(display, window, "_NET_WM_NAME")) return *name;
    XTextProperty property{};
    if (!XGetWMName(display, window, &property) || !property.value) return {};
    std::string name;
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && list) {
        if (count > 0) name = list[0];
        XFreeStringList(list);
    }
    XFree(property.value);
    return name;
}

int windowLayer(::Display* display, ::Window window) {
    Atom desktop = atom(display, "_NET_WM_WINDOW_TYPE_DESKTOP");
    Atom dock = atom(display, "_NET_WM_WINDOW_TYPE_DOCK");
    Atom normal = atom(display, "_NET_WM_WINDOW_TYPE_NORMAL");
    Atom dialog = atom(display, "_NET_WM_WINDOW_TYPE_DIALOG");
    auto types = listProperty(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    // The first type the window names is the one it prefers.
    if (!types.empty()) {
        if (types.front() == desktop) return kDesktopLayer;
        if (types.front() == dock) return kDockLayer;
        if (types.front() != normal && types.front() != dialog) return kFloatingLayer;
    }
    auto states = listProperty(display, window, "_NET_WM_STATE", XA_ATOM);
    if (std::find(states.begin(), states.end(), atom(display, "_NET_WM_STATE_ABOVE")) != states.end())
        return kFloatingLayer;
    return 0;
}

std::optional<ClientWindow> describe(::Display* display, ::Window window) {
    ErrorTrap trap(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    auto bounds = windowBounds(display, window);
    if (!bounds) return std::nullopt;
    ClientWindow client;
    client.id = window;
    client.processID = static_cast<int32_t>(cardinalProperty(display, window, "_NET_WM_PID").value_or(0));
    client.name = windowName(display, window);
    client.bounds = *bounds;
    client.layer = windowLayer(display, window);
    client.viewable = attributes.map_state == IsViewable;
    if (trap.failed()) return std::nullopt;
    return client;
}

// Without _NET_CLIENT_LIST_STACKING: the root's viewable children, top first,
// each replaced by the client inside when a window manager framed it.
std::vector<::Window> stackedTopLevels(::Display* display) {
    std::vector<::Window> result;
    auto stack = children(display, DefaultRootWindow(display));
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        ErrorTrap trap(display);
        XWindowAttributes attributes;
        bool known = XGetWindowAttributes(display, *it, &attributes);
        if (trap.failed() || !known) continue;
        if (attributes.override_redirect || attributes.map_state != IsViewable || attributes.c_class == InputOnly)
            continue;
        result.push_back(clientInside(display, *it).value_or(*it));
    }
    return result;
}

}  // namespace

std::vector<ClientWindow> clientWindows(::Display* display) {
    auto stacking = listProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    std::vector<::Window> windows;
    if (!stacking.empty())
        windows.assign(stacking.rbegin(), stacking.rend());
    else
        windows = stackedTopLevels(display);
    std::vector<ClientWindow> result;
    for (::Window window : windows)
        if (auto client = describe(display, window)) result.push_back(std::move(*client));
    return result;
}

std::optional<Rect> windowBounds(::Display* display, ::Window window) {
    ErrorTrap trap(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || trap.failed()) return std::nullopt;
    int x = 0;
    int y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child) || trap.failed())
        return std::nullopt;
    return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(attributes.width),
                static_cast<double>(attributes.height)};
}

std::optional<::Window> topLevelAncestor(::Display* display, ::Window window) {
    ErrorTrap trap(display);
    ::Window current = window;
    for (;;) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* list = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &root, &parent, &list, &count) || trap.failed()) return std::nullopt;
        if (list) XFree(list);
        if (parent == root || parent == 0) return current;
        current = parent;
    }
}

}  // namespace kavlin::x11
