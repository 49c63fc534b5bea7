// Whole-pixel rectangles and the little set arithmetic the capture needs.
#pragma once

#include <vector>

namespace kavlin {

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const PixelRect&) const = default;
};

PixelRect intersection(const PixelRect& a, const PixelRect& b);
// The smallest rectangle that holds both; an empty one adds nothing.
PixelRect bounds(const PixelRect& a, const PixelRect& b);
// The parts of `area` that `hole` does not cover: at most four rectangles.
std::vector<PixelRect> subtract(const PixelRect& area, const PixelRect& hole);
// Subtracts `hole` from every rectangle of `region`.
void subtract(std::vector<PixelRect>& region, const PixelRect& hole);

}  // namespace kavlin
