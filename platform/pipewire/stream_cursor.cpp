/*
 * Turns the raw bytes of a buffer's cursor metadata into a position and, when a usable bitmap is
 * attached, its pixels as 0xAARRGGBB values. The stream uses the size calculation while
 * negotiating buffers and the reader as buffers arrive. Offsets and sizes inside the bytes are
 * checked against the metadata's length before pixels are read. The result owns its pixels, so it
 * may outlive the buffer.
 */
#include "platform/pipewire/stream_cursor.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <cstring>

namespace kavlin::pipewire {

namespace {

// Where each channel of a 32-bit pixel format sits, in byte order.
struct ChannelOrder {
    int red;
    int green;
    int blue;
    int alpha;
};

std::optional<ChannelOrder> channelOrder(uint32_t format) {
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRA: return ChannelOrder{2, 1, 0, 3};
    case SPA_VIDEO_FORMAT_RGBA: return ChannelOrder{0, 1, 2, 3};
    case SPA_VIDEO_FORMAT_ARGB: return ChannelOrder{1, 2, 3, 0};
    case SPA_VIDEO_FORMAT_ABGR: return ChannelOrder{3, 2, 1, 0};
    default: return std::nullopt;
    }
}

std::optional<CursorBitmap> readBitmap(const uint8_t* start, size_t size, const spa_meta_cursor& cursor) {
    // The offset is compared with size first, because the unsigned subtraction would wrap if it
    // were larger.
    if (cursor.bitmap_offset < sizeof(spa_meta_cursor) || cursor.bitmap_offset > size ||
        size - cursor.bitmap_offset < sizeof(spa_meta_bitmap))
        return std::nullopt;
    spa_meta_bitmap bitmap;
    std::memcpy(&bitmap, start + cursor.bitmap_offset, sizeof bitmap);
    std::optional<ChannelOrder> order = channelOrder(bitmap.format);
    uint64_t width = bitmap.size.width;
    uint64_t height = bitmap.size.height;
    // A negative stride is refused before the cast would make it huge; the side limit keeps the
    // products below small.
    if (!order || width == 0 || height == 0 || width > kMaxCursorSide || height > kMaxCursorSide || bitmap.stride < 0 ||
        static_cast<uint64_t>(bitmap.stride) < width * 4)
        return std::nullopt;
    // The pixels lie within the metadata, counted from the bitmap's start.
    uint64_t pixelsAt = uint64_t{cursor.bitmap_offset} + bitmap.offset;
    // The last row needs only its pixels, not a full stride: 24 by 24 with stride 128 takes 23 *
    // 128 + 96 = 3040 bytes.
    if (pixelsAt + (height - 1) * static_cast<uint64_t>(bitmap.stride) + width * 4 > size) return std::nullopt;

    CursorBitmap result{static_cast<int>(width), static_cast<int>(height), cursor.hotspot.x, cursor.hotspot.y, {}};
    result.argb.reserve(width * height);
    for (uint64_t row = 0; row < height; ++row) {
        const uint8_t* pixel = start + pixelsAt + row * static_cast<uint64_t>(bitmap.stride);
        for (uint64_t column = 0; column < width; ++column, pixel += 4)
            result.argb.push_back(uint32_t{pixel[order->alpha]} << 24 | uint32_t{pixel[order->red]} << 16 |
                                  uint32_t{pixel[order->green]} << 8 | pixel[order->blue]);
    }
    return result;
}

}  // namespace

size_t cursorMetadataSize(int side) {
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + static_cast<size_t>(side) * side * 4;
}

std::optional<StreamCursor> readStreamCursor(const void* metadata, size_t size) {
    if (!metadata || size < sizeof(spa_meta_cursor)) return std::nullopt;
    const auto* start = static_cast<const uint8_t*>(metadata);
    spa_meta_cursor cursor;
    std::memcpy(&cursor, start, sizeof cursor);
    if (!spa_meta_cursor_is_valid(&cursor)) return std::nullopt;
    StreamCursor result{cursor.position.x, cursor.position.y, std::nullopt, std::nullopt};
    // A refused bitmap still leaves the position usable. The time stamp stays empty here; the
    // stream fills it in when the buffer also holds a picture.
    if (cursor.bitmap_offset != 0) result.bitmap = readBitmap(start, size, cursor);
    return result;
}

}  // namespace kavlin::pipewire
