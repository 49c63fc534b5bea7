#include "recorder/capture_setup.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "recorder/media/preparation_error.h"
#include "recorder/output_files.h"

namespace kavlin {

namespace {

constexpr int kQueueDepth = 8;

// The host recognises a capture that did not start by this prefix, word for
// word.
constexpr const char* kCaptureStartFailedPrefix = "ScreenCaptureKit: ";

// H.264's largest level (6.2) allows frames of 139,264 macroblocks (8192 x
// 4352 pixels), and libx264 takes no side longer than 16,384. Anything
// larger cannot be encoded, and its frame pool alone would need gigabytes.
constexpr int64_t kMaxVideoMacroblocks = 139264;
constexpr int32_t kMaxVideoSide = 16384;

bool encodableVideoSize(int32_t width, int32_t height) {
    int64_t macroblocks = ((int64_t{width} + 15) / 16) * ((int64_t{height} + 15) / 16);
    return width <= kMaxVideoSide && height <= kMaxVideoSide && macroblocks <= kMaxVideoMacroblocks;
}

std::optional<ShareableContent> queryShareableContent(ScreenCaptureService& capture, std::optional<Error>& error) {
    dispatch::Semaphore answered;
    std::optional<ShareableContent> content;
    capture.getShareableContent(false, true, [&](std::optional<ShareableContent> c, std::optional<Error> e) {
        content = std::move(c);
        error = std::move(e);
        answered.signal();
    });
    answered.wait();
    if (!error && !content) error = Error{kRecorderErrorDomain, 0, "the window server gave no answer"};
    return error ? std::nullopt : content;
}

// What lies off the display cannot be recorded: the crop keeps its part on
// the display, unchanged when it lies wholly on it. Nothing when no part does.
std::optional<RectConfiguration> cropOnDisplay(RectConfiguration crop, const Display& display) {
    if (crop.x < 0) {
        crop.width += crop.x;
        crop.x = 0;
    }
    if (crop.y < 0) {
        crop.height += crop.y;
        crop.y = 0;
    }
    crop.width = std::min(crop.width, display.width - crop.x);
    crop.height = std::min(crop.height, display.height - crop.y);
    if (!(crop.width > 0 && crop.height > 0)) return std::nullopt;
    return crop;
}

}  // namespace

std::optional<int32_t> evenDimension(double v) {
    if (!std::isfinite(v) || std::fabs(v) >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    int64_t nearest = std::llround(v);
    if (nearest < 2) return 2;
    return static_cast<int32_t>(nearest & ~int64_t{1});
}

std::shared_ptr<Recorder> runCaptureSetup(const RecorderConfiguration& configuration, CaptureSetupPlatform& platform) {
    const RecorderEnvironment& environment = platform.environment;
    auto preparationFailed = [&](const std::string& description) {
        environment.fail("Recorder preparation failed: " + description, 4);
    };

    std::optional<Error> contentError;
    std::optional<ShareableContent> content = queryShareableContent(*platform.capture, contentError);
    if (!content) {
        preparationFailed(contentError->localizedDescription);
        return nullptr;
    }

    if (content->displays.empty()) {
        environment.fail("Selected display is unavailable", 4);
        return nullptr;
    }
    Display display = content->displays.front();
    if (configuration.displayId) {
        auto found = std::find_if(content->displays.begin(), content->displays.end(),
                                  [&](const Display& d) { return d.displayID == *configuration.displayId; });
        if (found != content->displays.end()) display = *found;
    }

    std::vector<Window> excludedWindows;
    for (const Window& window : content->windows) {
        if (std::find(configuration.excludedWindowIds.begin(), configuration.excludedWindowIds.end(),
                      window.windowID) != configuration.excludedWindowIds.end())
            excludedWindows.push_back(window);
    }

    // The recording's own copy of the configuration: the crop as recorded
    // and, when the host leaves them out, the bounds of the recorded display,
    // against which the mouse is placed on the picture.
    RecorderConfiguration recorded = configuration;
    if (!recorded.displayBounds)
        recorded.displayBounds = RectConfiguration{display.x, display.y, static_cast<double>(display.width),
                                                   static_cast<double>(display.height)};

    StreamConfiguration streamConfiguration;
    double scale = std::isnan(configuration.scaleFactor) ? 1 : std::max(configuration.scaleFactor, 1.0);

    std::optional<Window> window;
    if (configuration.windowId) {
        auto found = std::find_if(content->windows.begin(), content->windows.end(),
                                  [&](const Window& w) { return w.windowID == *configuration.windowId; });
        if (found != content->windows.end()) window = *found;
    }

    ContentFilter filter;
    std::shared_ptr<WindowTracker> windowTracker;
    std::optional<int32_t> width, height;
    if (window) {
        filter = ContentFilter::singleWindow(*window);
        width = evenDimension(window->frame.width * scale);
        height = evenDimension(window->frame.height * scale);
        // X11 grabs carry no shadow and no clipping by other windows, so on
        // this platform these change nothing; they are set for every window.
        streamConfiguration.ignoreShadowsSingleWindow = true;
        streamConfiguration.ignoreGlobalClipSingleWindow = true;
        windowTracker = std::make_shared<WindowTracker>(window->windowID, window->frame);
    } else {
        filter = ContentFilter::displayExcludingWindows(display, excludedWindows);
        if (configuration.cropRect) {
            recorded.cropRect = cropOnDisplay(*configuration.cropRect, display);
            if (!recorded.cropRect) {
                environment.fail("Invalid recorder configuration: \"cropRect\" lies outside the display (" +
                                     std::to_string(display.width) + "x" + std::to_string(display.height) +
                                     " points)",
                                 3);
                return nullptr;
            }
            const RectConfiguration& crop = *recorded.cropRect;
            streamConfiguration.sourceRect = Rect{crop.x, crop.y, crop.width, crop.height};
            width = evenDimension(crop.width * scale);
            height = evenDimension(crop.height * scale);
        } else {
            width = evenDimension(display.width * scale);
            height = evenDimension(display.height * scale);
        }
    }
    // Sizes that fit no encoder and frame rates beyond a 32-bit timescale
    // cannot be recorded: refuse them plainly.
    if (!width || !height) {
        preparationFailed("the capture size is out of range");
        return nullptr;
    }
    if (!encodableVideoSize(*width, *height)) {
        preparationFailed("the movie would be " + std::to_string(*width) + "x" + std::to_string(*height) +
                          " pixels, larger than H.264 can encode (at most 8192x4352 pixels in all, 16384 on a side)");
        return nullptr;
    }
    if (configuration.frameRate > std::numeric_limits<int32_t>::max()) {
        preparationFailed("the frame rate is out of range");
        return nullptr;
    }
    streamConfiguration.width = *width;
    streamConfiguration.height = *height;
    streamConfiguration.minimumFrameInterval =
        MediaTime::make(1, static_cast<int32_t>(std::max<int64_t>(configuration.frameRate, 1)));
    streamConfiguration.queueDepth = kQueueDepth;
    streamConfiguration.showsCursor = false;

    // Found out now rather than when the recording ends, by which time the
    // mouse data would be lost.
    if (auto problem = whyNoFileCanBeWritten(configuration.eventsFile)) {
        preparationFailed("the events file cannot be written: " + *problem);
        return nullptr;
    }

    std::shared_ptr<CaptureStream> stream = platform.capture->createStream(filter, streamConfiguration);

    Error writerError;
    std::shared_ptr<MovieWriter> writer =
        platform.writing->createWriter(configuration.outputFile, FileType::QuickTimeMovie, writerError);
    if (!writer) {
        preparationFailed(writerError.localizedDescription);
        return nullptr;
    }

    VideoOutputSettings videoSettings;
    videoSettings.width = streamConfiguration.width;
    videoSettings.height = streamConfiguration.height;
    videoSettings.averageBitRate =
        std::max<int64_t>(8000000, int64_t{streamConfiguration.width} * streamConfiguration.height * 4);
    std::shared_ptr<WriterInput> videoInput = platform.writing->createInput(MediaType::Video, videoSettings);
    videoInput->setExpectsMediaDataInRealTime(true);
    if (!writer->canAddInput(*videoInput)) {
        environment.fail("Cannot create video track", 5);
        return nullptr;
    }
    writer->addInput(videoInput);

    std::shared_ptr<WriterInput> audioInput;
    if (configuration.microphone) {
        AudioOutputSettings audioSettings;
        audioSettings.formatID = AudioOutputSettings::kFormatAAC;
        audioSettings.sampleRate = 48000;
        audioSettings.channelCount = 1;
        audioSettings.encoderBitRate = 128000;
        audioInput = platform.writing->createInput(MediaType::Audio, audioSettings);
        audioInput->setExpectsMediaDataInRealTime(true);
        if (!writer->canAddInput(*audioInput)) {
            environment.fail("Cannot create microphone track", 5);
            return nullptr;
        }
        writer->addInput(audioInput);
    }

    auto recorder =
        Recorder::create(recorded, stream, writer, videoInput, audioInput, windowTracker, environment);
    if (std::optional<Error> error = recorder->prepare()) {
        preparationFailed(error->localizedDescription);
        return nullptr;
    }

    platform.installSignalHandlers(recorder);

    bool windowCapture = window.has_value();
    int outputWidth = streamConfiguration.width;
    int outputHeight = streamConfiguration.height;
    recorder->startCapture([environment, recorder, windowCapture, outputWidth, outputHeight](std::optional<Error> error) {
        if (error) {
            environment.fail(kCaptureStartFailedPrefix + error->localizedDescription, 6);
            return;
        }
        environment.emit("recordingPrepared", {{"inputActive", recorder->inputActive()},
                                               {"windowCapture", windowCapture},
                                               {"width", outputWidth},
                                               {"height", outputHeight}});
    });
    return recorder;
}

}  // namespace kavlin
