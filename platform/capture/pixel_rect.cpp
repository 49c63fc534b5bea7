/*
 * Right and bottom edges are exclusive, at x + width and y + height, so rectangles that merely
 * touch share no pixel. Subtraction rests on the intersection: it clips the hole first and then
 * cuts the area around it. Edges are computed in int, so coordinate plus size must fit in one.
 */
#include "platform/capture/pixel_rect.h"

#include <algorithm>

namespace kavlin {

PixelRect intersection(const PixelRect& a, const PixelRect& b) {
    int left = std::max(a.x, b.x);
    int top = std::max(a.y, b.y);
    int right = std::min(a.x + a.width, b.x + b.width);
    int bottom = std::min(a.y + a.height, b.y + b.height);
    // Spans 0 to 10 and 10 to 15 give left 10 and right 10: no overlap.
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

PixelRect bounds(const PixelRect& a, const PixelRect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    int left = std::min(a.x, b.x);
    int top = std::min(a.y, b.y);
    int right = std::max(a.x + a.width, b.x + b.width);
    int bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

std::vector<PixelRect> subtract(const PixelRect& area, const PixelRect& hole) {
    // Area 10x10 at 0,0 and hole 10x2 at 4,4 give a cut of 6x2. That leaves bands of 10x4 above
    // and below and 4x2 on the left; the right part has width 0 and is dropped.
    PixelRect cut = intersection(area, hole);
    if (cut.empty()) return area.empty() ? std::vector<PixelRect>{} : std::vector<PixelRect>{area};
    std::vector<PixelRect> parts;
    // Full-width bands above and below the hole, then what is left and right
    // of it between them.
    PixelRect above{area.x, area.y, area.width, cut.y - area.y};
    PixelRect below{area.x, cut.y + cut.height, area.width, area.y + area.height - cut.y - cut.height};
    PixelRect left{area.x, cut.y, cut.x - area.x, cut.height};
    PixelRect right{cut.x + cut.width, cut.y, area.x + area.width - cut.x - cut.width, cut.height};
    for (const PixelRect& part : {above, below, left, right})
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// Parts stay inside the rectangle they came from, so rectangles that did not overlap before do not
// afterwards.
void subtract(std::vector<PixelRect>& region, const PixelRect& hole) {
    std::vector<PixelRect> result;
    for (const PixelRect& rect : region) {
        auto parts = subtract(rect, hole);
        result.insert(result.end(), parts.begin(), parts.end());
    }
    region = std::move(result);
}

}  // namespace kavlin
