/*
 * Picks one camera format in a single pass, keeping the best so far as judged by isBetter, and
 * derives the movie's size, bit rate and frame rate from it. Offered 720 lines at 60, 1080 at 30
 * and 2160 at 60, it takes 1080 at 30, as height outranks rate.
 */
#include "recorder/media/camera_format.h"

#include <algorithm>
#include <cmath>

namespace kavlin {

namespace {

constexpr double kMaxFrameRate = 60;
constexpr double kMinFrameRate = 15;
constexpr int kMaxHeight = 1080;

// Whether `format` replaces `candidate`, by the first rule that applies.
bool isBetter(const CameraFormat& format, const CameraFormat& candidate) {
    bool formatFits = format.height <= kMaxHeight;
    bool candidateFits = candidate.height <= kMaxHeight;
    if (formatFits != candidateFits) return formatFits;
    // Both formats are on the same side of the limit here, so formatFits speaks for both.
    if (format.height != candidate.height)
        return formatFits ? format.height > candidate.height : format.height < candidate.height;
    return format.fps > candidate.fps;
}

}  // namespace

std::optional<CameraFormat> chooseCameraFormat(const std::vector<std::shared_ptr<const CameraDeviceFormat>>& formats) {
    std::optional<CameraFormat> best;
    for (const auto& format : formats) {
        if (format->width <= 0 || format->height <= 0) continue;
        if (format->videoSupportedFrameRateRanges.empty()) continue;
        double fps = 0;
        for (const FrameRateRange& range : format->videoSupportedFrameRateRanges) {
            // A NaN rate counts as 60; left to std::min and std::max it would be passed over.
            double capped =
                std::isnan(range.maxFrameRate) ? kMaxFrameRate : std::min(range.maxFrameRate, kMaxFrameRate);
            fps = std::max(fps, capped);
        }
        if (fps < kMinFrameRate) continue;
        CameraFormat candidate{format, format->width, format->height, fps};
        // Equal height and rate keep the earlier format; width is not compared.
        if (!best || isBetter(candidate, *best)) best = candidate;
    }
    return best;
}

int32_t wholeFrameRate(double fps) { return static_cast<int32_t>(std::lround(fps)); }

VideoOutputSettings cameraVideoSettings(const std::optional<CameraFormat>& chosen) {
    VideoOutputSettings settings;
    settings.width = chosen ? chosen->width : 1280;
    settings.height = chosen ? chosen->height : 720;
    int64_t pixels = int64_t{settings.width} * settings.height;
    // Four bits per pixel, held between 4 and 20 million: 1280x720 gives 3686400 and is raised to
    // 4000000, 1920x1080 gives 8294400, 3840x2160 is cut to 20000000.
    settings.averageBitRate = std::max<int64_t>(4000000, std::min<int64_t>(pixels * 4, 20000000));
    settings.highProfileAutoLevel = true;
    settings.expectedSourceFrameRate = chosen ? wholeFrameRate(chosen->fps) : 30;
    settings.maxKeyFrameIntervalDuration = 2;
    return settings;
}

}  // namespace kavlin
