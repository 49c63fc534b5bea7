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

}  // namespace kavlin::mutter
