// The processes whose accessible windows are the desktop's own, never an
// application's: the Wayland compositor (GNOME's stage), and the helper that
// GNOME's compositor starts since GNOME 44 to draw its X clients' title bars
// (mutter-x11-frames, a GTK 4 program on the accessibility bus, whose frames
// hold the focused close button of no window a person works in).
#pragma once

#include <cstdint>

namespace kavlin {

// `shellProcess` is the compositor's, 0 on X11 (where no process is the
// desktop's).
bool isDesktopProcess(int32_t processID, int32_t shellProcess);

}  // namespace kavlin
