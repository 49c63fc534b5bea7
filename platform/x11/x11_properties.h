// Reading window properties through XCB: a request that can be sent along
// with many others, then the few shapes of value the window list needs.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavlin::x11 {

struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;  // none when the window lacks the property
    uint8_t format = 0;
    std::vector<uint8_t> bytes;
};

// Asks for the whole property when `whole`, else only whether it exists.
xcb_get_property_cookie_t requestProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                          bool whole = true);
// Nothing when the server answered with an error (the window is gone).
std::optional<Property> receiveProperty(xcb_connection_t* connection, xcb_get_property_cookie_t cookie);

// A 32-bit CARDINAL value (such as _NET_WM_PID).
std::optional<uint32_t> cardinalValue(const Property& property);
// A list of 32-bit values of `type` (WINDOW, ATOM).
std::vector<uint32_t> listValue(const Property& property, xcb_atom_t type);
// UTF8_STRING text, or STRING text read as Latin-1 and turned into UTF-8.
std::optional<std::string> textValue(const Property& property, xcb_atom_t utf8String);

}  // namespace kavlin::x11
