// The pointer as a screen cast's cursor metadata (SPA_META_Cursor) gives it:
// where it is in the stream's pixels and, when its shape changed, the shape's
// bitmap. The compositor then leaves the pointer out of the pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kavlin::pipewire {

struct CursorBitmap {
    int width = 0;
    int height = 0;
    int hotSpotX = 0;
    int hotSpotY = 0;
    // One 0xAARRGGBB value per pixel, row after row, as X cursors have them.
    std::vector<uint32_t> argb;
};

struct StreamCursor {
    // The hot spot, in stream pixels; outside the stream when the pointer is
    // elsewhere.
    int x = 0;
    int y = 0;
    // Only when the shape changed.
    std::optional<CursorBitmap> bitmap;
    // The moment on CLOCK_MONOTONIC of the buffer that carried it, when the
    // node stamps its buffers: the pointer was there when the picture of the
    // same buffer was taken, some tens of milliseconds before it arrives.
    std::optional<int64_t> monotonicNanoseconds;
};

// Cursor metadata comes in whatever size the compositor offers (mutter's
// has room for 384 pixels square whatever the cursor, at any scale); a
// consumer whose range misses that size gets no metadata at all. Anything up
// to kMaxCursorSide pixels square is taken.
inline constexpr int kMaxCursorSide = 1024;
size_t cursorMetadataSize(int side);

// Reads the `size` bytes of a buffer's cursor metadata. Nothing when they
// carry no cursor data; a bitmap that does not fit the metadata, or of a
// format other than 32-bit RGB with alpha, is left out.
std::optional<StreamCursor> readStreamCursor(const void* metadata, size_t size);

}  // namespace kavlin::pipewire
