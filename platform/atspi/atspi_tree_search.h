// Searches through an application's accessible tree: by state, and for what
// shows in a pop-up window. Applications that offer the Collection interface
// search themselves in one call; for the others (Qt) a breadth-first walk
// that visits a bounded number of elements does it.
#pragma once

#include <atspi/atspi.h>

#include <optional>

#include "common/geometry.h"

namespace kavlin {

// At most this many elements are visited by one walk: a table of thousands
// of cells must not hold a request up.
inline constexpr int walkedElementsLimit = 500;

bool hasState(AtspiAccessible* accessible, AtspiStateType state);

// The first element under `root` in `state` (a new reference): among its
// children, or in its whole subtree. Null when there is none, or when the
// application does not answer. A walk enters only elements in the state
// `shown`: showing, or merely visible for a toolkit that marks nothing below
// its windows as showing (GTK 4).
AtspiAccessible* firstInState(AtspiAccessible* root, AtspiStateType state, bool subtree,
                              AtspiStateType shown = ATSPI_STATE_SHOWING);

// The element under `root` (an application or one of its windows) that
// shows in a pop-up window with `bounds`, at the point (x, y) inside it (a
// new reference), from where the hit test goes deeper. Toolkits list no pop-up as a window of their own: it is found
// by its extents, either a menu or list that fills the pop-up (a combo box's
// list), or an item inside it whose menu lies elsewhere (a menu bar's menu,
// whose own extents are its title in the bar). Null when nothing of the
// application shows there.
AtspiAccessible* popUpContent(AtspiAccessible* root, const Rect& bounds, int x, int y);

}  // namespace kavlin
