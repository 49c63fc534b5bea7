#include "platform/portal/theme_cursor_match.h"

#include <cmath>
#include <cstdlib>

namespace kavlin::portal {

namespace {

// The mean difference per theme pixel, on the 0-255 scale of a channel,
// below which a bitmap shows a theme image. Rounding of the compositor's
// alpha leaves 0 to 1; the same cursor drawn at another size from the
// theme's own larger image leaves a few; a different shape of the same size
// and hot spot (the arrow beside the arrow with a menu) leaves ten and more.
constexpr double kMaxMeanDifference = 6;

int alpha(uint32_t pixel) { return static_cast<int>(pixel >> 24); }
int channel(uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

// How far the bitmap is from one theme image drawn `factor` times larger:
// each theme pixel against the mean of the bitmap's block of pixels.
double meanDifference(const pipewire::CursorBitmap& bitmap, const std::vector<uint32_t>& theme, int width, int height,
                      int factor) {
    double total = 0;
    const int blockPixels = factor * factor;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t expected = theme[static_cast<size_t>(y) * width + x];
            int sumAlpha = 0;
            int sum[3] = {0, 0, 0};
            bool opaque = true;
            for (int by = 0; by < factor; ++by)
                for (int bx = 0; bx < factor; ++bx) {
                    uint32_t seen = bitmap.argb[static_cast<size_t>(y * factor + by) * bitmap.width + x * factor + bx];
                    sumAlpha += alpha(seen);
                    opaque = opaque && alpha(seen) == 255;
                    for (int c = 0; c < 3; ++c) sum[c] += channel(seen, 16 - 8 * c);
                }
            double difference = std::abs(static_cast<double>(sumAlpha) / blockPixels - alpha(expected));
            // Colours of partly transparent pixels depend on how the alpha
            // was applied; those of opaque ones do not.
            if (opaque && alpha(expected) == 255) {
                double colour = 0;
                for (int c = 0; c < 3; ++c)
                    colour += std::abs(static_cast<double>(sum[c]) / blockPixels - channel(expected, 16 - 8 * c));
                difference += colour / 3;
            }
            total += difference;
        }
    return total / (static_cast<double>(width) * height);
}

}  // namespace

std::optional<size_t> findThemeImage(const pipewire::CursorBitmap& bitmap,
                                     const std::vector<std::optional<CursorImage>>& theme) {
    std::optional<size_t> closest;
    double closestDifference = kMaxMeanDifference;
    for (size_t i = 0; i < theme.size(); ++i) {
        if (!theme[i] || !theme[i]->pixels) continue;
        const CursorImage& image = *theme[i];
        int width = static_cast<int>(image.width);
        int height = static_cast<int>(image.height);
        if (width <= 0 || height <= 0 || image.pixels->size() != static_cast<size_t>(width) * height) continue;
        int factor = bitmap.width / width;
        if (factor < 1 || bitmap.width != factor * width || bitmap.height != factor * height ||
            bitmap.argb.size() != static_cast<size_t>(bitmap.width) * bitmap.height)
            continue;
        // The hot spot of a larger drawing lies within one theme pixel of
        // the scaled one.
        if (std::abs(bitmap.hotSpotX - factor * image.hotSpotX) > factor ||
            std::abs(bitmap.hotSpotY - factor * image.hotSpotY) > factor)
            continue;
        double difference = meanDifference(bitmap, *image.pixels, width, height, factor);
        if (difference < closestDifference) {
            closest = i;
            closestDifference = difference;
        }
    }
    return closest;
}

}  // namespace kavlin::portal
