// Display ids on a Wayland desktop: one decimal 32-bit number per monitor,
// the same for every program of the session and in every session, so that
// a display a program lists is the display the recorder is told about. The
// compositors number their outputs anew at each start (or not at all), so
// the id is made from the connector's name (HDMI-1, HEADLESS-2), which a
// monitor keeps while it stays plugged into the same port: its 32-bit
// FNV-1a hash.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavlin::window_ids {

uint32_t connectorDisplay(std::string_view connector);

}  // namespace kavlin::window_ids
