// The size of a window as its screen cast first shows it. The portal tells
// only the size of the stream, and mutter streams a window in a buffer of its
// monitor's size, naming the window's part as the crop region of each
// picture; the recording is made at the window's size, so that is looked at
// before it starts.
#pragma once

#include <chrono>
#include <optional>

#include "common/geometry.h"
#include "platform/portal/screen_cast_session.h"

namespace kavlin::portal {

// The window's part of its stream's first picture, in the output's points
// (width and height; x and y are 0). Nothing, with `error` set, when the
// stream does not flow or no picture comes within `wait`.
std::optional<Rect> windowPictureSize(const ScreenCastSession& session, std::chrono::nanoseconds wait, Error& error);

}  // namespace kavlin::portal
