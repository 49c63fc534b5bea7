#include "platform/kwin/kwin_outputs.h"

#include <cmath>
#include <utility>

#include "platform/window_ids/display_ids.h"

namespace kavlin::kwin {

namespace {

bool turnedAQuarter(int transform) { return transform % 2 == 1; }

}  // namespace

std::vector<DisplayArea> outputAreas(const std::vector<OutputDevice>& outputs) {
    std::vector<DisplayArea> areas;
    for (const OutputDevice& output : outputs) {
        if (!output.enabled || output.name.empty() || !output.modeWidth || !output.modeHeight) continue;
        if (*output.modeWidth <= 0 || *output.modeHeight <= 0) continue;
        const double scale = output.scale > 0 ? output.scale : 1.0;
        int width = *output.modeWidth;
        int height = *output.modeHeight;
        if (turnedAQuarter(output.transform)) std::swap(width, height);
        DisplayArea area;
        area.name = output.name;
        area.displayID = window_ids::connectorDisplay(area.name);
        area.frame = Rect{double(output.x), double(output.y), std::round(width / scale), std::round(height / scale)};
        area.scale = scale;
        areas.push_back(std::move(area));
    }
    return areas;
}

}  // namespace kavlin::kwin
