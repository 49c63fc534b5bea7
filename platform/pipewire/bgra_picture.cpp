/*
 * Turns one camera frame into a BGRA picture, row by row. copyAsBgra() picks the way by pixel
 * format: BGRx and BGRA rows are copied, YUY2 rows go through yuy2Row(). Input rows are found by
 * the frame's stride, which may exceed the visible width.
 */
#include "platform/pipewire/bgra_picture.h"

#include <spa/param/video/raw.h>

#include <algorithm>
#include <cstring>

namespace kavlin::pipewire {

namespace {

uint8_t clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// BT.601 with limited range, as USB cameras send it; fixed point with 8
// fractional bits.
void yuy2Row(const uint8_t* in, uint8_t* out, int width) {
    // Four bytes (Y, U, Y, V) make two pixels, which share one U and V.
    for (int x = 0; x + 1 < width; x += 2, in += 4, out += 8) {
        int u = in[1] - 128, v = in[3] - 128;
        int red = 409 * v, green = -100 * u - 208 * v, blue = 516 * u;
        for (int i = 0; i < 2; ++i) {
            // The 128 rounds the later shift by 8. Without colour, Y 16 gives 128 >> 8 = 0 and Y
            // 235 gives 65390 >> 8 = 255.
            int y = 298 * (in[i * 2] - 16) + 128;
            out[i * 4 + 0] = clamp((y + blue) >> 8);
            out[i * 4 + 1] = clamp((y + green) >> 8);
            out[i * 4 + 2] = clamp((y + red) >> 8);
            out[i * 4 + 3] = 255;
        }
    }
}

}  // namespace

std::vector<uint32_t> acceptedPixelFormats() {
    return {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_YUY2};
}

bool copyAsBgra(const VideoFrame& frame, ImageBuffer& picture) {
    size_t rowBytes = static_cast<size_t>(frame.width) * 4;
    switch (frame.pixelFormat) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
        for (int y = 0; y < frame.height; ++y)
            std::memcpy(picture.row(y), frame.data + static_cast<size_t>(y) * frame.stride, rowBytes);
        return true;
    case SPA_VIDEO_FORMAT_YUY2:
        for (int y = 0; y < frame.height; ++y)
            yuy2Row(frame.data + static_cast<size_t>(y) * frame.stride, picture.row(y), frame.width);
        return true;
    default: return false;
    }
}

}  // namespace kavlin::pipewire
