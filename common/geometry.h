// Rectangles in points, y growing downward: in global screen points (origin
// at the top-left of the root window) unless their owner says otherwise, as
// the recorder's crop, which is relative to its display.
#pragma once

namespace kavlin {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Rect&) const = default;
};

}  // namespace kavlin
