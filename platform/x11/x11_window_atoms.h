// The atoms that the window list reads, interned in one round trip.
#pragma once

#include <xcb/xcb.h>

namespace kavlin::x11 {

struct WindowAtoms {
    xcb_atom_t utf8String;
    xcb_atom_t clientListStacking;
    xcb_atom_t wmState;
    xcb_atom_t pid;
    xcb_atom_t name;
    xcb_atom_t gtkApplicationID;
    xcb_atom_t windowType;
    xcb_atom_t typeDesktop;
    xcb_atom_t typeDock;
    xcb_atom_t typeNormal;
    xcb_atom_t typeDialog;
    xcb_atom_t state;
    xcb_atom_t stateAbove;

    // Atoms the server does not know yet are made, so interning fails only
    // with a lost connection, on which every later request fails too.
    static WindowAtoms intern(xcb_connection_t* connection);
};

}  // namespace kavlin::x11
