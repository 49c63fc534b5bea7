/*
 * Turns a display and its mode into capture settings and matching encoder settings: the factor
 * from pixelScale goes into streamConfiguration, whose even size videoSettings reuses.
 */
#include "screenrec/stream_settings.h"

#include <algorithm>
#include <cmath>

namespace kavlin::screenrec {

namespace {

// H.264 in 4:2:0 needs even sizes: a display of odd size loses its last
// row or column rather than the whole movie.
int evenPixels(double points, double scale) {
    // 683 points at 1.5 give 1024.5, rounded to 1025, then cut to 1024; a size of 0 becomes 2.
    int64_t nearest = std::llround(points * scale);
    return static_cast<int>(std::max<int64_t>(2, nearest & ~int64_t{1}));
}

}  // namespace

double pixelScale(const std::optional<DisplayMode>& mode) {
    if (!mode) return 1.0;
    // 2880 pixels over a width of 1440 give 2; a width of 0 divides by 1 instead.
    return static_cast<double>(mode->pixelWidth) / (mode->width < 2 ? 1 : mode->width);
}

StreamConfiguration streamConfiguration(const Display& display, double scale) {
    StreamConfiguration configuration;
    configuration.width = evenPixels(display.width, scale);
    configuration.height = evenPixels(display.height, scale);
    configuration.minimumFrameInterval = MediaTime::make(1, 60);
    configuration.queueDepth = 8;
    configuration.showsCursor = false;
    return configuration;
}

VideoOutputSettings videoSettings(const StreamConfiguration& configuration) {
    VideoOutputSettings settings;
    settings.width = configuration.width;
    settings.height = configuration.height;
    // Widened to 64 bits before multiplying. 1920x1080 gives 8294400; 1280x720 gives 3686400 and
    // is raised to 8000000.
    settings.averageBitRate = std::max<int64_t>(int64_t{configuration.width} * configuration.height * 4, 8000000);
    return settings;
}

}  // namespace kavlin::screenrec
