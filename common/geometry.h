// Rectangles in global screen points: origin at the top-left of the root
// window, y growing downward.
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
