/*
 * Lists the top-level windows of a display by pairs of steps: an ask function sends requests and
 * keeps their cookies, and a matching receive function later turns the cookies into values. First
 * the window ids are found, from the window manager's stacking list or by searching the root's
 * children for clients, then each window is described. Vectors of cookies run parallel to the
 * vectors of windows, so an index must mean the same window in both. The public functions differ
 * in which ids they start from and whose bounds they report.
 */
#include "platform/x11/x11_window_list.h"

#include <X11/Xutil.h>

#include <algorithm>

#include "platform/x11/x11_properties.h"
#include "platform/x11/x11_reply.h"
#include "platform/x11/x11_window_atoms.h"

namespace kavlin::x11 {

namespace {

// Layers as the window list reports them: 0 for ordinary windows, below 0
// for the desktop, above 0 for panels and windows kept above the others.
constexpr int kDesktopLayer = -1;
// Given to windows marked as kept above, and to those whose preferred type is none of desktop,
// dock, normal or dialog.
constexpr int kFloatingLayer = 3;
constexpr int kDockLayer = 20;

// The child ids lie inside the reply's own memory, so they are copied out to outlive it.
std::vector<xcb_window_t> childrenOf(const xcb_query_tree_reply_t& tree) {
    const xcb_window_t* children = xcb_query_tree_children(&tree);
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(&tree));
}

// The client inside each frame: the first window that carries WM_STATE,
// searched breadth first as window managers nest clients only a level or two
// deep; the frame itself when none does. All frames are searched together,
// one round trip per level.
std::vector<xcb_window_t> clientsInside(xcb_connection_t* connection, const std::vector<xcb_window_t>& frames,
                                        xcb_atom_t wmState) {
    // The two requests sent for one window of a level: whether it is the client, and where to look
    // next if it is not.
    struct Asked {
        xcb_get_property_cookie_t state;
        xcb_query_tree_cookie_t tree;
    };
    // Starting from the frames themselves gives the fallback: an entry changes only when a client
    // is found, and the result keeps the order and length of the input.
    std::vector<xcb_window_t> clients = frames;
    std::vector<std::vector<xcb_window_t>> levels;
    // The search begins at the frame itself, so a client that nobody framed is found in the first
    // round.
    for (xcb_window_t frame : frames) levels.push_back({frame});
    bool searching = !frames.empty();
    while (searching) {
        // For example, frame 10 has no WM_STATE and holds 11 and 12, of which 12 has it. Round one
        // asks 10 and leaves {11, 12} as the next level; round two asks both, sets the client to
        // 12 and empties the level, dropping any children of 11.
        std::vector<std::vector<Asked>> asked(frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            for (xcb_window_t window : levels[i])
                asked[i].push_back(
                    {requestProperty(connection, window, wmState, false), xcb_query_tree(connection, window)});
        searching = false;
        for (size_t i = 0; i < frames.size(); ++i) {
            std::vector<xcb_window_t> next;
            bool found = false;
            for (size_t j = 0; j < levels[i].size(); ++j) {
                auto state = receiveProperty(connection, asked[i][j].state);
                auto tree = receive(xcb_query_tree_reply, connection, asked[i][j].tree);
                // Checked only after both replies are taken, so the rest of the level leaves
                // nothing queued once a client is found.
                if (found) continue;
                // A window without the property still gets a reply, whose type is None, so a reply
                // alone does not prove that WM_STATE is there.
                if (state && state->type != XCB_ATOM_NONE) {
                    clients[i] = levels[i][j];
                    found = true;
                } else if (tree) {
                    auto below = childrenOf(*tree);
                    next.insert(next.end(), below.begin(), below.end());
                }
            }
            // An empty level ends the search for this frame, whether its client was found or it
            // ran out of children; the loop goes on while another frame has windows left.
            levels[i] = found ? std::vector<xcb_window_t>{} : std::move(next);
            searching = searching || !levels[i].empty();
        }
    }
    return clients;
}

// Override-redirect is kept beside the id because callers treat such windows differently: one
// drops them, the other reports them as pop-ups.
struct RootChild {
    xcb_window_t window;
    bool overrideRedirect;
};

// The root's children that show, top first: viewable and drawn (not
// input-only).
std::vector<RootChild> shownRootChildren(xcb_connection_t* connection, const std::vector<xcb_window_t>& bottomToTop) {
    // The X server lists children bottom to top, so the order is turned round here once and kept
    // by the callers.
    std::vector<xcb_window_t> topToBottom(bottomToTop.rbegin(), bottomToTop.rend());
    std::vector<xcb_get_window_attributes_cookie_t> asked;
    for (xcb_window_t window : topToBottom) asked.push_back(xcb_get_window_attributes(connection, window));
    std::vector<RootChild> shown;
    for (size_t i = 0; i < topToBottom.size(); ++i) {
        auto attributes = receive(xcb_get_window_attributes_reply, connection, asked[i]);
        // A window destroyed since the tree was read has no attributes and is skipped like a
        // hidden one.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        shown.push_back({topToBottom[i], attributes->override_redirect != 0});
    }
    return shown;
}

// Without _NET_CLIENT_LIST_STACKING: the root's viewable children, top first,
// each replaced by the client inside when a window manager framed it.
std::vector<xcb_window_t> stackedTopLevels(xcb_connection_t* connection, const std::vector<xcb_window_t>& bottomToTop,
                                           xcb_atom_t wmState) {
    std::vector<xcb_window_t> frames;
    // Override-redirect windows are left out, as window managers do not put them in their client
    // lists either.
    for (const RootChild& child : shownRootChildren(connection, bottomToTop))
        if (!child.overrideRedirect) frames.push_back(child.window);
    return clientsInside(connection, frames, wmState);
}

// Front to back.
std::vector<xcb_window_t> clientWindowIDs(xcb_connection_t* connection, xcb_window_t root, const WindowAtoms& atoms) {
    // The root's children are asked for at once, for when no window manager
    // keeps the stacking list.
    auto stackingAsked = requestProperty(connection, root, atoms.clientListStacking);
    auto treeAsked = xcb_query_tree(connection, root);
    auto stacking = receiveProperty(connection, stackingAsked);
    auto tree = receive(xcb_query_tree_reply, connection, treeAsked);
    auto bottomToTop = stacking ? listValue(*stacking, XCB_ATOM_WINDOW) : std::vector<uint32_t>{};
    // The property lists the bottom window first: {5, 9} becomes {9, 5}. An empty or absent list
    // falls through to the tree.
    if (!bottomToTop.empty()) return std::vector<xcb_window_t>(bottomToTop.rbegin(), bottomToTop.rend());
    if (!tree) return {};
    return stackedTopLevels(connection, childrenOf(*tree), atoms.wmState);
}

struct BoundsAsked {
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
};

BoundsAsked askBounds(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window) {
    return {xcb_get_geometry(connection, window), xcb_translate_coordinates(connection, window, root, 0, 0)};
}

// Both replies are taken before either is tested, so a failed geometry request does not leave the
// other reply behind.
std::optional<Rect> receiveBounds(xcb_connection_t* connection, const BoundsAsked& asked) {
    auto geometry = receive(xcb_get_geometry_reply, connection, asked.geometry);
    auto origin = receive(xcb_translate_coordinates_reply, connection, asked.origin);
    if (!geometry || !origin) return std::nullopt;
    // The origin is the window's inner corner, translated to the root because its own geometry is
    // relative to its parent. It is negative for a window that reaches past the left or top edge.
    return Rect{static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
}

// WM_NAME in an encoding other than STRING or UTF8_STRING (COMPOUND_TEXT
// from older toolkits), converted by Xlib.
std::string convertedText(::Display* display, Property property) {
    XTextProperty text{property.bytes.data(), property.type, property.format, property.bytes.size()};
    std::string converted;
    char** list = nullptr;
    int count = 0;
    // Negative results are errors; a positive one counts characters that could not be converted,
    // and the rest of the text is still used.
    if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list) {
        if (count > 0) converted = list[0];
        XFreeStringList(list);
    }
    return converted;
}

// Tries _NET_WM_NAME first, then WM_NAME as plain text, and only then the Xlib conversion. A
// window with neither property gets an empty name.
std::string windowName(::Display* display, const Property& netName, const Property& wmName, const WindowAtoms& atoms) {
    if (auto name = textValue(netName, atoms.utf8String)) return *name;
    if (wmName.type == XCB_ATOM_NONE) return {};
    // WM_NAME may hold several strings apart by NULs: the first is the name.
    if (auto name = textValue(wmName, atoms.utf8String)) return name->substr(0, name->find('\0'));
    return convertedText(display, wmName);
}

// The type decides before the state does: a dock that is also kept above gets 20, not 3, while a
// normal window kept above passes the type tests and gets 3 from its state.
int windowLayer(const Property& typeProperty, const Property& stateProperty, const WindowAtoms& atoms) {
    auto types = listValue(typeProperty, XCB_ATOM_ATOM);
    // The first type the window names is the one it prefers.
    if (!types.empty()) {
        if (types.front() == atoms.typeDesktop) return kDesktopLayer;
        if (types.front() == atoms.typeDock) return kDockLayer;
        if (types.front() != atoms.typeNormal && types.front() != atoms.typeDialog) return kFloatingLayer;
    }
    auto states = listValue(stateProperty, XCB_ATOM_ATOM);
    if (std::find(states.begin(), states.end(), atoms.stateAbove) != states.end()) return kFloatingLayer;
    return 0;
}

// The cookies of one window's description; each must be received once, which receiveDescription
// does.
struct DescriptionAsked {
    xcb_get_window_attributes_cookie_t attributes;
    BoundsAsked bounds;
    xcb_get_property_cookie_t pid;
    xcb_get_property_cookie_t netName;
    xcb_get_property_cookie_t wmName;
    xcb_get_property_cookie_t gtkApplicationID;
    xcb_get_property_cookie_t type;
    xcb_get_property_cookie_t state;
};

DescriptionAsked askDescription(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                                const WindowAtoms& atoms) {
    return {
        xcb_get_window_attributes(connection, window),
        askBounds(connection, root, window),
        requestProperty(connection, window, atoms.pid),
        requestProperty(connection, window, atoms.name),
        requestProperty(connection, window, XCB_ATOM_WM_NAME),
        requestProperty(connection, window, atoms.gtkApplicationID),
        requestProperty(connection, window, atoms.windowType),
        requestProperty(connection, window, atoms.state),
    };
}

// Every reply is taken, so that none is left queued, before deciding.
std::optional<ClientWindow> receiveDescription(Connection& connection, xcb_window_t window,
                                               const DescriptionAsked& asked, const WindowAtoms& atoms) {
    xcb_connection_t* xcb = connection.xcb();
    auto attributes = receive(xcb_get_window_attributes_reply, xcb, asked.attributes);
    auto bounds = receiveBounds(xcb, asked.bounds);
    auto pid = receiveProperty(xcb, asked.pid);
    auto netName = receiveProperty(xcb, asked.netName);
    auto wmName = receiveProperty(xcb, asked.wmName);
    auto gtkApplicationID = receiveProperty(xcb, asked.gtkApplicationID);
    auto type = receiveProperty(xcb, asked.type);
    auto state = receiveProperty(xcb, asked.state);
    // An unset property still has a reply, so a missing one means that the request failed, as when
    // the window is gone. The window is then dropped whole rather than half described.
    if (!attributes || !bounds || !pid || !netName || !wmName || !gtkApplicationID || !type || !state)
        return std::nullopt;
    ClientWindow client;
    client.id = window;
    client.processID = static_cast<int32_t>(cardinalValue(*pid).value_or(0));
    client.name = windowName(connection.display(), *netName, *wmName, atoms);
    client.gtkApplicationID = textValue(*gtkApplicationID, atoms.utf8String).value_or("");
    client.bounds = *bounds;
    client.layer = windowLayer(*type, *state, atoms);
    // Clients from the stacking list may be minimized, so they are reported with this flag rather
    // than left out.
    client.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    return client;
}

}  // namespace

std::vector<ClientWindow> clientWindows(Connection& connection) {
    xcb_connection_t* xcb = connection.xcb();
    const WindowAtoms atoms = WindowAtoms::intern(xcb);
    const std::vector<xcb_window_t> windows = clientWindowIDs(xcb, connection.root(), atoms);
    std::vector<DescriptionAsked> asked;
    asked.reserve(windows.size());
    // All windows are asked before the first answer is awaited in the loop below.
    for (xcb_window_t window : windows) asked.push_back(askDescription(xcb, connection.root(), window, atoms));
    std::vector<ClientWindow> result;
    for (size_t i = 0; i < windows.size(); ++i)
        if (auto client = receiveDescription(connection, windows[i], asked[i], atoms))
            result.push_back(std::move(*client));
    return result;
}

std::vector<ClientWindow> stackedWindows(Connection& connection) {
    xcb_connection_t* xcb = connection.xcb();
    const WindowAtoms atoms = WindowAtoms::intern(xcb);
    auto tree = receive(xcb_query_tree_reply, xcb, xcb_query_tree(xcb, connection.root()));
    if (!tree) return {};
    const std::vector<RootChild> shown = shownRootChildren(xcb, childrenOf(*tree));
    std::vector<xcb_window_t> frames;
    for (const RootChild& child : shown)
        if (!child.overrideRedirect) frames.push_back(child.window);
    // Holds one entry per frame, in the same order, and none for the pop-ups.
    const std::vector<xcb_window_t> clients = clientsInside(xcb, frames, atoms.wmState);
    // A pop-up is its own client: no window manager framed it.
    std::vector<xcb_window_t> windows;
    // Advances only at framed windows. With a menu 7 above frame 20 whose client is 21, shown is
    // {7, 20} and clients is {21}, so windows becomes {7, 21}.
    size_t nextClient = 0;
    for (const RootChild& child : shown)
        windows.push_back(child.overrideRedirect ? child.window : clients[nextClient++]);
    std::vector<DescriptionAsked> asked;
    std::vector<BoundsAsked> covered;
    asked.reserve(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        asked.push_back(askDescription(xcb, connection.root(), windows[i], atoms));
        // Asked of the root's child, not of the client inside it; for a pop-up the two are the
        // same window.
        covered.push_back(askBounds(xcb, connection.root(), shown[i].window));
    }
    std::vector<ClientWindow> result;
    for (size_t i = 0; i < windows.size(); ++i) {
        auto client = receiveDescription(connection, windows[i], asked[i], atoms);
        auto frame = receiveBounds(xcb, covered[i]);
        if (!client || !frame) continue;
        client->popUp = shown[i].overrideRedirect;
        // Replaces the client's inside with its frame's: a client of 800x600 in a frame of 810x630
        // is reported as 810x630.
        client->bounds = *frame;
        result.push_back(std::move(*client));
    }
    return result;
}

bool isViewableClient(Connection& connection, xcb_window_t window) {
    xcb_connection_t* xcb = connection.xcb();
    // Sent ahead of the atom and list requests, so its answer travels with theirs instead of
    // costing a round trip of its own.
    auto attributesAsked = xcb_get_window_attributes(xcb, window);
    const WindowAtoms atoms = WindowAtoms::intern(xcb);
    const std::vector<xcb_window_t> clients = clientWindowIDs(xcb, connection.root(), atoms);
    auto attributes = receive(xcb_get_window_attributes_reply, xcb, attributesAsked);
    // Being viewable is not enough: a child widget or a pop-up can be viewable too, so the id must
    // also be in the client list.
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
           std::find(clients.begin(), clients.end(), window) != clients.end();
}

std::optional<Rect> windowBounds(Connection& connection, xcb_window_t window) {
    xcb_connection_t* xcb = connection.xcb();
    return receiveBounds(xcb, askBounds(xcb, connection.root(), window));
}

}  // namespace kavlin::x11
