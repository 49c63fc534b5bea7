// The pointer's present position on X11, from XQueryPointer.
#pragma once

#include <memory>

#include "contracts/input/pointer_location.h"

namespace kavlin {

namespace x11 {
class Connection;
}

class X11PointerLocation final : public PointerLocation {
public:
    // Without an X display the position is never known.
    X11PointerLocation();
    ~X11PointerLocation() override;

    std::optional<Point> currentLocation() override;

private:
    std::unique_ptr<x11::Connection> connection_;
};

}  // namespace kavlin
