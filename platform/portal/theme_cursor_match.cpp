#include "platform/portal/theme_cursor_match.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kavlin::portal {

namespace {

// The mean difference per theme pixel, on the 0-255 scale of a channel,
// below which a bitmap shows a theme image. Rounding of the compositor's
// alpha leaves 0 to 1; the same cursor drawn at another size from the
// theme's own larger image leaves a few, and Xwayland's 24-pixel arrow that
// mutter scales by 1.25 to 1.75 up to 7; a different shape of the same size
// and hot spot (the arrow beside the arrow with a menu) leaves 13 and more.
constexpr double kMaxMeanDifference = 9;

int alpha(uint32_t pixel) { return static_cast<int>(pixel >> 24); }
int channel(uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

// A bitmap's pixels as rows of a given width.
struct Pixels {
    const uint32_t* argb;
    int width;
    int height;
};

// How far the bitmap is from one theme image drawn larger by the factors
// the sizes make (whole or not): each theme pixel against the mean of the
// bitmap's pixels it covers, each weighted by how much of it is covered.
double meanDifference(const Pixels& bitmap, const std::vector<uint32_t>& theme, int width, int height) {
    const double fx = static_cast<double>(bitmap.width) / width;
    const double fy = static_cast<double>(bitmap.height) / height;
    double total = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t expected = theme[static_cast<size_t>(y) * width + x];
            const double left = x * fx, right = (x + 1) * fx, top = y * fy, bottom = (y + 1) * fy;
            double weights = 0, sumAlpha = 0;
            double sum[3] = {0, 0, 0};
            bool opaque = true;
            for (int by = static_cast<int>(top); by < bottom && by < bitmap.height; ++by)
                for (int bx = static_cast<int>(left); bx < right && bx < bitmap.width; ++bx) {
                    const double weight = (std::min<double>(bx + 1, right) - std::max<double>(bx, left)) *
                                          (std::min<double>(by + 1, bottom) - std::max<double>(by, top));
                    if (weight <= 0) continue;
                    const uint32_t seen = bitmap.argb[static_cast<size_t>(by) * bitmap.width + bx];
                    weights += weight;
                    sumAlpha += weight * alpha(seen);
                    opaque = opaque && alpha(seen) == 255;
                    for (int c = 0; c < 3; ++c) sum[c] += weight * channel(seen, 16 - 8 * c);
                }
            if (weights <= 0) continue;
            double difference = std::abs(sumAlpha / weights - alpha(expected));
            // Colours of partly transparent pixels depend on how the alpha
            // was applied; those of opaque ones do not.
            if (opaque && alpha(expected) == 255) {
                double colour = 0;
                for (int c = 0; c < 3; ++c) colour += std::abs(sum[c] / weights - channel(expected, 16 - 8 * c));
                difference += colour / 3;
            }
            total += difference;
        }
    return total / (static_cast<double>(width) * height);
}

// How the bitmap's pixels may be laid out. Mutter 43 at a fractional scale
// says its drawing is one pixel wider and taller than the rows it writes
// (36x36 for the 35-pixel arrow of a 24-pixel theme at 1.5): the bytes are
// also read as rows of one pixel fewer.
std::vector<Pixels> layouts(const pipewire::CursorBitmap& bitmap) {
    std::vector<Pixels> found{{bitmap.argb.data(), bitmap.width, bitmap.height}};
    if (bitmap.width > 1 && bitmap.height > 1)
        found.push_back(Pixels{bitmap.argb.data(), bitmap.width - 1, bitmap.height - 1});
    return found;
}

}  // namespace

std::optional<size_t> findThemeImage(const pipewire::CursorBitmap& bitmap,
                                     const std::vector<std::optional<CursorImage>>& theme) {
    if (bitmap.argb.size() != static_cast<size_t>(bitmap.width) * bitmap.height) return std::nullopt;
    std::optional<size_t> closest;
    double closestDifference = kMaxMeanDifference;
    for (const Pixels& pixels : layouts(bitmap))
        for (size_t i = 0; i < theme.size(); ++i) {
            if (!theme[i] || !theme[i]->pixels) continue;
            const CursorImage& image = *theme[i];
            const int width = static_cast<int>(image.width);
            const int height = static_cast<int>(image.height);
            if (width <= 0 || height <= 0 || image.pixels->size() != static_cast<size_t>(width) * height) continue;
            // The compositor draws the cursor as large as its monitor's
            // scale, from 1 up, keeping its shape.
            const double factor = static_cast<double>(pixels.width) / width;
            if (factor < 1 || std::fabs(pixels.height - factor * height) > 1) continue;
            // The hot spot of a larger drawing lies within two theme pixels
            // of the scaled one (mutter keeps its own at fractional scales).
            if (std::fabs(bitmap.hotSpotX - factor * image.hotSpotX) > 2 * factor ||
                std::fabs(bitmap.hotSpotY - factor * image.hotSpotY) > 2 * factor)
                continue;
            const double difference = meanDifference(pixels, *image.pixels, width, height);
            if (difference < closestDifference) {
                closest = i;
                closestDifference = difference;
            }
        }
    return closest;
}

}  // namespace kavlin::portal
