// What the minimal recorder captures and writes: the whole display at its
// pixel size, up to 60 frames a second, as H.264 at four bits per pixel.
#pragma once

#include <cstdint>
#include <optional>

#include "contracts/media/movie_writer.h"
#include "contracts/media/screen_capture.h"
#include "contracts/desktop/display_modes.h"

namespace kavlin::screenrec {

// Pixels per point of the display's current mode; 1 without a mode.
double pixelScale(const std::optional<DisplayMode>& mode);

StreamConfiguration streamConfiguration(const Display& display, double scale);

VideoOutputSettings videoSettings(const StreamConfiguration& configuration);

}  // namespace kavlin::screenrec
