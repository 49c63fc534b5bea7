// The monitors of the desktop as its window server lays them out: where each
// stands among the others and how large it is in points, and how many pixels
// of its picture a point holds. A point is the window server's logical pixel:
// what the compositor places windows and the pointer in (on X11 the X pixel).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/geometry.h"

namespace kavlin {

struct DisplayArea {
    // The id a host passes as the configuration's displayId.
    uint32_t displayID = 0;
    // The connector or monitor name the desktop shows (HDMI-1, HEADLESS-2).
    std::string name;
    Rect frame;  // global points
    // Pixels of the monitor's own picture per point: 1, 1.25, 1.5, 2, ...
    double scale = 1;
    bool primary = false;

    bool operator==(const DisplayArea&) const = default;
};

class DisplayLayout {
public:
    virtual ~DisplayLayout() = default;
    // In the window server's order, the primary first where it has one;
    // empty when the window server cannot be asked.
    virtual std::vector<DisplayArea> displays() = 0;
    // Why displays() was empty, in words for the person at the desktop.
    virtual std::string unavailableReason() { return "the window server does not tell its monitors"; }
};

}  // namespace kavlin
