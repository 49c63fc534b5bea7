#include "platform/x11/x11_properties.h"

#include <X11/Xatom.h>

namespace kavlin::x11 {

namespace {

// Everything a property holds, in Xlib's format-32 convention (one long per
// item) for 32-bit data.
struct PropertyData {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    std::vector<unsigned char> bytes;
};

std::optional<PropertyData> readProperty(::Display* display, ::Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // A length of 1 << 20 longs is beyond any property we read.
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count,
                           &remaining, &data) != Success)
        return std::nullopt;
    if (type == None) {
        if (data) XFree(data);
        return std::nullopt;
    }
    PropertyData result{type, format, count, {}};
    size_t itemSize = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    if (data) {
        result.bytes.assign(data, data + count * itemSize);
        XFree(data);
    }
    return result;
}

std::string latin1ToUtf8(const std::vector<unsigned char>& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (unsigned char c : bytes) {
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

Atom atom(::Display* display, const char* name) { return XInternAtom(display, name, False); }

std::optional<unsigned long> cardinalProperty(::Display* display, ::Window window, const char* name) {
    auto data = readProperty(display, window, atom(display, name));
    if (!data || data->type != XA_CARDINAL || data->format != 32 || data->count < 1) return std::nullopt;
    return *reinterpret_cast<const unsigned long*>(data->bytes.data());
}

std::vector<unsigned long> listProperty(::Display* display, ::Window window, const char* name, Atom type) {
    auto data = readProperty(display, window, atom(display, name));
    if (!data || data->type != type || data->format != 32) return {};
    const auto* items = reinterpret_cast<const unsigned long*>(data->bytes.data());
    return std::vector<unsigned long>(items, items + data->count);
}

std::optional<std::string> textProperty(::Display* display, ::Window window, const char* name) {
    auto data = readProperty(display, window, atom(display, name));
    if (!data || data->format != 8) return std::nullopt;
    if (data->type == atom(display, "UTF8_STRING")) return std::string(data->bytes.begin(), data->bytes.end());
    if (data->type == XA_STRING) return latin1ToUtf8(data->bytes);
    return std::nullopt;
}

bool hasProperty(::Display* display, ::Window window, const char* name) {
    return readProperty(display, window, atom(display, name)).has_value();
}

}  // namespace kavlin::x11
