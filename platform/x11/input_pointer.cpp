/*
 * Asks the server for the pointer's position in root coordinates, over a connection of its own and
 * under that connection's mutex.
 */
#include "platform/x11/input_pointer.h"

#include "platform/x11/x11_connection.h"

namespace kavlin {

X11PointerLocation::X11PointerLocation() : connection_(x11::Connection::open()) {}

// Defined here because destroying the connection needs its full type, which the header only
// declares.
X11PointerLocation::~X11PointerLocation() = default;

std::optional<Point> X11PointerLocation::currentLocation() {
    if (!connection_) return std::nullopt;
    std::lock_guard lock(connection_->mutex());
    ::Window root = 0;
    ::Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    // XQueryPointer fills in every output, though only the root coordinates are used.
    unsigned int buttons = 0;
    // False when the pointer is on another screen than this root's.
    if (!XQueryPointer(connection_->display(), connection_->root(), &root, &child, &rootX, &rootY, &windowX, &windowY,
                       &buttons))
        return std::nullopt;
    return Point{static_cast<double>(rootX), static_cast<double>(rootY)};
}

}  // namespace kavlin
