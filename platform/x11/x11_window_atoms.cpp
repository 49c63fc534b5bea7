/*
 * Turns the atom names that window listing needs into the server's numbers. One table ties each
 * field to its name, and two passes over it first send all the requests and then collect the
 * answers.
 */
#include "platform/x11/x11_window_atoms.h"

#include <cstring>
#include <utility>

#include "platform/x11/x11_reply.h"

namespace kavlin::x11 {

WindowAtoms WindowAtoms::intern(xcb_connection_t* connection) {
    WindowAtoms atoms{};
    // A field without an entry here stays 0, which is XCB_ATOM_NONE, so a new field needs its name
    // added.
    const std::pair<xcb_atom_t*, const char*> names[] = {
        {&atoms.utf8String, "UTF8_STRING"},
        {&atoms.clientListStacking, "_NET_CLIENT_LIST_STACKING"},
        {&atoms.wmState, "WM_STATE"},
        {&atoms.pid, "_NET_WM_PID"},
        {&atoms.name, "_NET_WM_NAME"},
        {&atoms.gtkApplicationID, "_GTK_APPLICATION_ID"},
        {&atoms.windowType, "_NET_WM_WINDOW_TYPE"},
        {&atoms.typeDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
        {&atoms.typeDock, "_NET_WM_WINDOW_TYPE_DOCK"},
        {&atoms.typeNormal, "_NET_WM_WINDOW_TYPE_NORMAL"},
        {&atoms.typeDialog, "_NET_WM_WINDOW_TYPE_DIALOG"},
        {&atoms.state, "_NET_WM_STATE"},
        {&atoms.stateAbove, "_NET_WM_STATE_ABOVE"},
    };
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i)
        cookies[i] =
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(names[i].second)), names[i].second);
    // Waiting starts only once every request is out; merging the loops would cost a round trip per
    // atom.
    for (size_t i = 0; i < std::size(names); ++i) {
        auto reply = receive(xcb_intern_atom_reply, connection, cookies[i]);
        *names[i].first = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    return atoms;
}

}  // namespace kavlin::x11
