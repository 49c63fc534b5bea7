/*
 * Splits a property read into a request and a later receive, so that many requests can be under
 * way before the first reply is awaited. The received bytes stay raw until one of the value
 * functions checks their type and format and converts them.
 */
#include "platform/x11/x11_properties.h"

#include <cstring>

#include "platform/x11/x11_reply.h"

namespace kavlin::x11 {

namespace {

// In 32-bit units: beyond any property we read.
constexpr uint32_t kWholeProperty = 1 << 20;

// Code points from 0x80 to 0xFF take two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9.
std::string latin1ToUtf8(const std::vector<uint8_t>& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (uint8_t c : bytes) {
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else {
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

}  // namespace

xcb_get_property_cookie_t requestProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                          bool whole) {
    // A length of 0 still brings back the type and format, so an existing property shows a type
    // other than none while its bytes stay empty.
    return xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, whole ? kWholeProperty : 0);
}

std::optional<Property> receiveProperty(xcb_connection_t* connection, xcb_get_property_cookie_t cookie) {
    auto reply = receive(xcb_get_property_reply, connection, cookie);
    if (!reply) return std::nullopt;
    Property property{reply->type, reply->format, {}};
    const auto* data = static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
    property.bytes.assign(data, data + xcb_get_property_value_length(reply.get()));
    return property;
}

std::optional<uint32_t> cardinalValue(const Property& property) {
    auto values = listValue(property, XCB_ATOM_CARDINAL);
    if (values.empty()) return std::nullopt;
    return values.front();
}

std::vector<uint32_t> listValue(const Property& property, xcb_atom_t type) {
    // A missing property has type none, so it ends here as an empty list, just like one of the
    // wrong type.
    if (property.type != type || property.format != 32) return {};
    std::vector<uint32_t> values(property.bytes.size() / sizeof(uint32_t));
    // Format 32 items are packed 4 bytes each in an XCB reply, unlike Xlib's longs. Copying avoids
    // reading the byte buffer through a pointer of another type.
    std::memcpy(values.data(), property.bytes.data(), values.size() * sizeof(uint32_t));
    return values;
}

std::optional<std::string> textValue(const Property& property, xcb_atom_t utf8String) {
    if (property.format != 8) return std::nullopt;
    if (property.type == utf8String) return std::string(property.bytes.begin(), property.bytes.end());
    if (property.type == XCB_ATOM_STRING) return latin1ToUtf8(property.bytes);
    return std::nullopt;
}

}  // namespace kavlin::x11
