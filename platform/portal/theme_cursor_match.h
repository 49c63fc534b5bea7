// Which image of the cursor theme a compositor's cursor bitmap shows. The
// compositor draws the theme's image its own way: scaled with its monitor
// (48 pixels for a 24-pixel theme cursor at scale 2, 30 at 1.25), and with its colours
// premultiplied by alpha once, twice or not at all (mutter's bitmaps carry
// the theme's premultiplied colours multiplied by alpha again). So the
// comparison looks at what every representation keeps: the alpha of each
// pixel, and the colour of opaque pixels.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/pipewire/stream_cursor.h"
#include "contracts/input/cursor_service.h"

namespace kavlin::portal {

// The index in `theme` of the image that `bitmap` shows, the closest one
// when several are alike; nothing when none is close. A theme image is
// compared when the bitmap is as large or larger, whole times or not, with
// its shape, and the hot spot near where that scale puts it.
std::optional<size_t> findThemeImage(const pipewire::CursorBitmap& bitmap,
                                     const std::vector<std::optional<CursorImage>>& theme);

}  // namespace kavlin::portal
