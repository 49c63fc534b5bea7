#include "platform/portal/stream_placement.h"

#include <cmath>

namespace kavlin::portal {

namespace {

// A fractional scale leaves the compositor to round a monitor's size in
// points, and the portal to round it again.
bool sameSize(double streamSide, double side) { return std::fabs(streamSide - side) <= 1.0; }

bool hasSizeOf(const ScreenCastOutput& stream, StreamSizeUnit unit, const DisplayArea& display) {
    const Rect& frame = display.frame;
    const bool inPoints = sameSize(stream.width, frame.width) && sameSize(stream.height, frame.height);
    const bool inPixels =
        sameSize(stream.width, frame.width * display.scale) && sameSize(stream.height, frame.height * display.scale);
    switch (unit) {
    case StreamSizeUnit::points: return inPoints;
    case StreamSizeUnit::pixels: return inPixels;
    case StreamSizeUnit::either: break;
    }
    return inPoints || inPixels;
}

}  // namespace

std::optional<StreamPlace> placeStream(const ScreenCastOutput& stream, StreamSizeUnit unit,
                                       const std::vector<DisplayArea>& displays) {
    std::vector<const DisplayArea*> sized;
    for (const DisplayArea& display : displays)
        if (hasSizeOf(stream, unit, display)) sized.push_back(&display);
    if (sized.empty()) return std::nullopt;
    if (sized.size() == 1) return StreamPlace{*sized.front(), std::nullopt};
    // The portals of the desktops known say no position of their own (0,0
    // for every monitor, or nothing): a monitor at 0,0 is not thereby the
    // one shown. Only a portal not known may be believed.
    std::vector<const DisplayArea*> placed;
    if (unit == StreamSizeUnit::either)
        for (const DisplayArea* display : sized)
            if (display->frame.x == stream.x && display->frame.y == stream.y) placed.push_back(display);
    if (placed.size() == 1) return StreamPlace{*placed.front(), std::nullopt};
    const std::vector<const DisplayArea*>& candidates = placed.empty() ? sized : placed;
    std::string names;
    for (const DisplayArea* display : candidates) names += (names.empty() ? "" : ", ") + display->name;
    return StreamPlace{*candidates.front(),
                       "The screen shared through the portal could be any of the monitors " + names +
                           ", which have its size: taken to be " + candidates.front()->name};
}

}  // namespace kavlin::portal
