// mutter's monitors as GNOME lays them out: the answer of
// org.gnome.Mutter.DisplayConfig's GetCurrentState read as the desktop's
// monitors. In the logical layout (fractional scaling on) a point is a
// logical pixel, a monitor of 2560x1440 pixels at scale 2 is 1280x720
// points; in the physical layout (mutter's default) the stage counts
// pixels, windows and the pointer are placed in them, and a point is a
// pixel whatever the monitor's scale.
#pragma once

#include <vector>

#include "contracts/desktop/display_layout.h"

typedef struct _GVariant GVariant;

namespace kavlin::mutter {

// The logical monitors, the primary first, then in mutter's order; named
// and numbered by the connector of their first monitor. Empty for an answer
// of another shape.
std::vector<DisplayArea> monitorAreas(GVariant* currentState);

// How many points one unit of a Wayland client's own is (a client tells its
// window's size in those units): in the logical layout 1; in the physical
// layout the scale of the primary monitor, since a client draws as large as
// its monitor's scale there and the stage counts the pixels (a window on a
// monitor of another scale is then off by their ratio). 1 for an answer of
// another shape.
double clientUnitPoints(GVariant* currentState);

}  // namespace kavlin::mutter
