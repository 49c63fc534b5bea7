// Window ids: one decimal 32-bit number per window, the same for every
// program of a session, so that a window kavlin-accessibility lists is the window
// the recorder is told about. Each window source makes its ids here:
// - X11: the X window id, whose top three bits are always clear;
// - sway: the window's container id in sway's tree;
// - KWin: an X client's X window id; a Wayland client's internal id (a UUID)
//   hashed into the low 30 bits, with bit 30 set and the top bit clear, so
//   that it is neither an X id nor a frame;
// - a Wayland desktop that tells no windows: the window's frame on the
//   accessibility bus, with the top bit set, its application's process id in
//   the next 22 bits and the frame's place among the application's children
//   in the low 9.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kavlin::window_ids {

// Nothing for an id that is not a 32-bit number.
std::optional<uint32_t> swayWindow(int64_t containerID);
// Nothing for a number that is no X window id.
std::optional<uint32_t> xWindow(int64_t window);
// Nothing for an empty internal id.
std::optional<uint32_t> kwinWindow(std::string_view internalID);

struct AccessibleFrame {
    int32_t processID = 0;
    int index = 0;
};

// Nothing for a process id or a place that does not fit.
std::optional<uint32_t> accessibleFrame(AccessibleFrame frame);
// Nothing for an id that names no frame.
std::optional<AccessibleFrame> accessibleFrameOf(uint32_t id);

}  // namespace kavlin::window_ids
