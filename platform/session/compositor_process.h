// The process of the session's Wayland compositor, found as the peer of a
// connection to its socket. Its own accessible windows (GNOME's stage) are
// the desktop's, never an application's.
#pragma once

#include <cstdint>

namespace kavlin {

// 0 when there is no Wayland display or it does not answer.
int32_t compositorProcess();

}  // namespace kavlin
