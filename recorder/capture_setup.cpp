#include "recorder/capture_setup.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "recorder/media/preparation_error.h"
#include "recorder/output_files.h"

namespace kavlin {

namespace {

constexpr int kQueueDepth = 8;

// H.264's largest level (6.2) allows frames of 139,264 macroblocks (8192 x
// 4352 pixels), and libx264 takes no side longer than 16,384. Anything
// larger cannot be encoded, and its frame pool alone would need gigabytes.
constexpr int64_t kMaxVideoMacroblocks = 139264;
constexpr int32_t kMaxVideoSide = 16384;

// What is recorded, and the recording's own copy of the configuration.
struct CaptureChoice {
    ContentFilter filter;
    std::optional<Window> window;  // set in window mode
    std::shared_ptr<WindowTracker> windowTracker;
    std::optional<Rect> sourceRect;
    // Nothing where the scaled size fits no encoder.
    std::optional<int32_t> width;
    std::optional<int32_t> height;
    RecorderConfiguration recorded;
};

void preparationFailed(const RecorderEnvironment& environment, const std::string& description) {
    environment.fail(failure::kPreparationFailedPrefix + description, RecorderExitCode::PreparationFailed);
}

bool encodableVideoSize(int32_t width, int32_t height) {
    int64_t macroblocks = ((int64_t{width} + 15) / 16) * ((int64_t{height} + 15) / 16);
    return width <= kMaxVideoSide && height <= kMaxVideoSide && macroblocks <= kMaxVideoMacroblocks;
}

std::optional<ShareableContent> shareableContent(ScreenCaptureService& capture,
                                                 const RecorderEnvironment& environment) {
    std::optional<Error> error;
    std::optional<ShareableContent> content = waitForShareableContent(capture, kRecorderErrorDomain, error);
    if (!content) preparationFailed(environment, error->message);
    return content;
}

// The display named by the configuration, else the first one; nothing when
// there is no display at all.
std::optional<Display> chooseDisplay(const std::vector<Display>& displays, std::optional<uint32_t> displayId) {
    if (displays.empty()) return std::nullopt;
    if (displayId) {
        auto found =
            std::find_if(displays.begin(), displays.end(), [&](const Display& d) { return d.displayID == *displayId; });
        if (found != displays.end()) return *found;
    }
    return displays.front();
}

std::vector<Window> windowsToExclude(const std::vector<Window>& windows, const std::vector<uint32_t>& excludedIds) {
    std::vector<Window> excluded;
    for (const Window& window : windows) {
        if (std::find(excludedIds.begin(), excludedIds.end(), window.windowID) != excludedIds.end())
            excluded.push_back(window);
    }
    return excluded;
}

std::optional<Window> findWindow(const std::vector<Window>& windows, std::optional<uint32_t> windowId) {
    if (!windowId) return std::nullopt;
    auto found = std::find_if(windows.begin(), windows.end(), [&](const Window& w) { return w.windowID == *windowId; });
    if (found == windows.end()) return std::nullopt;
    return *found;
}

// What lies off the display cannot be recorded: the crop keeps its part on
// the display, unchanged when it lies wholly on it. Nothing when no part does.
std::optional<Rect> cropOnDisplay(Rect crop, const Display& display) {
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

// Pixels of a display's own picture per point, on each axis; infinite where
// the platform does not tell them, so that nothing caps the host's scale.
struct PixelDensity {
    double x = std::numeric_limits<double>::infinity();
    double y = std::numeric_limits<double>::infinity();
};

PixelDensity pixelDensity(const Display& display) {
    PixelDensity density;
    if (display.pixelWidth > 0 && display.width > 0) density.x = double(display.pixelWidth) / display.width;
    if (display.pixelHeight > 0 && display.height > 0) density.y = double(display.pixelHeight) / display.height;
    return density;
}

// The display under the window's centre (each display holding its left and
// top edges, not its right and bottom ones), else the recorded one.
const Display& displayOfWindow(const std::vector<Display>& displays, const Window& window, const Display& recorded) {
    double cx = window.frame.x + window.frame.width / 2;
    double cy = window.frame.y + window.frame.height / 2;
    for (const Display& display : displays)
        if (cx >= display.x && cx < display.x + display.width && cy >= display.y && cy < display.y + display.height)
            return display;
    return recorded;
}

// One side of the movie: `points` at the host's scale, but never more than
// the `nativePixels` that side shows, for more would only be interpolated. A
// scale within one point of the native size is taken to mean it: a display
// whose points are fractional (1706.67 wide at 1.5 pixels a point) is told in
// whole points, and the host's scale then lands a pixel or two beside the
// monitor's own 2560 pixels.
std::optional<int32_t> outputSide(double points, double nativePixels, double scale) {
    double asked = points * scale;
    if (asked >= nativePixels - scale) return evenDimension(nativePixels);
    return evenDimension(asked);
}

void chooseWindowCapture(CaptureChoice& choice, const Window& window, const Display& display, double scale) {
    choice.filter = ContentFilter::singleWindow(window);
    choice.window = window;
    PixelDensity density = pixelDensity(display);
    choice.width = outputSide(window.frame.width, window.frame.width * density.x, scale);
    choice.height = outputSide(window.frame.height, window.frame.height * density.y, scale);
    choice.windowTracker = std::make_shared<WindowTracker>(window.windowID, window.frame);
    choice.filter.windowFrame = [tracker = choice.windowTracker] { return tracker->frameNow(); };
}

// Fails, and answers false, when the crop lies wholly off the display.
bool chooseDisplayCapture(CaptureChoice& choice, const RecorderConfiguration& configuration,
                          const ShareableContent& content, const Display& display, double scale,
                          const RecorderEnvironment& environment) {
    choice.filter = ContentFilter::displayExcludingWindows(
        display, windowsToExclude(content.windows, configuration.excludedWindowIds));
    PixelDensity density = pixelDensity(display);
    if (!configuration.cropRect) {
        choice.width = outputSide(display.width, display.width * density.x, scale);
        choice.height = outputSide(display.height, display.height * density.y, scale);
        return true;
    }
    choice.recorded.cropRect = cropOnDisplay(*configuration.cropRect, display);
    if (!choice.recorded.cropRect) {
        environment.fail(failure::kInvalidConfigurationPrefix + std::string("\"cropRect\" lies outside the display (") +
                             std::to_string(display.width) + "x" + std::to_string(display.height) + " points)",
                         RecorderExitCode::InvalidConfiguration);
        return false;
    }
    const Rect& crop = *choice.recorded.cropRect;
    choice.sourceRect = Rect{crop.x, crop.y, crop.width, crop.height};
    choice.width = outputSide(crop.width, crop.width * density.x, scale);
    choice.height = outputSide(crop.height, crop.height * density.y, scale);
    return true;
}

// The configured window when it is on screen, else the display.
std::optional<CaptureChoice> chooseCapture(const RecorderConfiguration& configuration, const ShareableContent& content,
                                           const Display& display, const RecorderEnvironment& environment) {
    // The recording's own copy of the configuration: the crop as recorded
    // and, when the host leaves them out, the bounds of the recorded display,
    // against which the mouse is placed on the picture.
    CaptureChoice choice;
    choice.recorded = configuration;
    if (!choice.recorded.displayBounds)
        choice.recorded.displayBounds =
            Rect{display.x, display.y, static_cast<double>(display.width), static_cast<double>(display.height)};

    double scale = std::isnan(configuration.scaleFactor) ? 1 : std::max(configuration.scaleFactor, 1.0);
    if (std::optional<Window> window = findWindow(content.windows, configuration.windowId))
        chooseWindowCapture(choice, *window, displayOfWindow(content.displays, *window, display), scale);
    else if (!chooseDisplayCapture(choice, configuration, content, display, scale, environment))
        return std::nullopt;
    return choice;
}

std::optional<StreamConfiguration> configureStream(const CaptureChoice& choice, int64_t frameRate,
                                                   const RecorderEnvironment& environment) {
    // Sizes that fit no encoder and frame rates beyond a 32-bit timescale
    // cannot be recorded: refuse them plainly.
    if (!choice.width || !choice.height) {
        preparationFailed(environment, "the capture size is out of range");
        return std::nullopt;
    }
    if (!encodableVideoSize(*choice.width, *choice.height)) {
        preparationFailed(environment, "the movie would be " + std::to_string(*choice.width) + "x" +
                                           std::to_string(*choice.height) +
                                           " pixels, larger than H.264 can encode (at most 8192x4352 pixels in all, "
                                           "16384 on a side)");
        return std::nullopt;
    }
    if (frameRate > std::numeric_limits<int32_t>::max()) {
        preparationFailed(environment, "the frame rate is out of range");
        return std::nullopt;
    }
    StreamConfiguration stream;
    stream.width = *choice.width;
    stream.height = *choice.height;
    stream.sourceRect = choice.sourceRect;
    stream.minimumFrameInterval = MediaTime::make(1, static_cast<int32_t>(std::max<int64_t>(frameRate, 1)));
    stream.queueDepth = kQueueDepth;
    stream.showsCursor = false;
    // X11 grabs carry no shadow and no clipping by other windows, so on this
    // platform these change nothing; they are set for every window.
    stream.ignoreShadowsSingleWindow = choice.window.has_value();
    stream.ignoreGlobalClipSingleWindow = choice.window.has_value();
    return stream;
}

// The host application and its helpers: the parent process (whether or not
// it shows a window, so that its child processes can be told too) and every
// application whose id is the parent's or extends it with a full stop.
std::vector<Application> hostApplications(const ShareableContent& content, int32_t parentPID,
                                          const std::optional<std::string>& parentID) {
    auto isHost = [&](const Application& application) {
        if (application.processID == parentPID) return true;
        if (!parentID) return false;
        const std::string& id = application.applicationId;
        return id == *parentID || (id.size() > parentID->size() && id.starts_with(*parentID + "."));
    };
    std::vector<Application> hosts;
    for (const Application& application : content.applications)
        if (isHost(application)) hosts.push_back(application);
    bool parentListed = std::any_of(hosts.begin(), hosts.end(),
                                    [parentPID](const Application& a) { return a.processID == parentPID; });
    if (!parentListed) hosts.push_back(Application{parentPID, parentID.value_or("")});
    return hosts;
}

// Everything the computer plays except the host's own sound.
std::shared_ptr<SystemAudioStream> createSystemStream(CaptureSetupPlatform& platform,
                                                      const ShareableContent& content) {
    if (!platform.systemAudio) return nullptr;
    std::optional<std::string> parentID;
    std::optional<RunningApplication> parent;
    if (platform.applications) parent = platform.applications->application(platform.parentProcessID);
    if (parent) parentID = parent->applicationID;
    SystemAudioSettings settings;
    settings.excludedApplications = hostApplications(content, platform.parentProcessID, parentID);
    settings.excludesCurrentProcess = true;
    settings.sampleRate = 48000;
    settings.channelCount = 2;
    return platform.systemAudio->createStream(settings);
}

std::shared_ptr<MovieWriter> createMovieWriter(MovieWriting& writing, const std::string& outputFile,
                                               const RecorderEnvironment& environment) {
    Error error;
    std::shared_ptr<MovieWriter> writer = writing.createWriter(outputFile, FileType::QuickTimeMovie, error);
    if (!writer) preparationFailed(environment, error.message);
    return writer;
}

// A track of the movie, fed while recording; nothing, after `refused` has
// ended the set-up, when the writer refuses it.
std::shared_ptr<WriterInput> addRealTimeInput(MovieWriter& writer, MediaType type, const OutputSettings& settings,
                                              const char* refused, const RecorderEnvironment& environment) {
    std::shared_ptr<WriterInput> input = writer.createInput(type, settings);
    input->setExpectsMediaDataInRealTime(true);
    if (!writer.canAddInput(*input)) {
        environment.fail(refused, RecorderExitCode::TrackRefused);
        return nullptr;
    }
    writer.addInput(input);
    return input;
}

std::shared_ptr<WriterInput> addVideoInput(MovieWriter& writer, const StreamConfiguration& stream,
                                           const RecorderEnvironment& environment) {
    VideoOutputSettings settings;
    settings.width = stream.width;
    settings.height = stream.height;
    settings.averageBitRate = std::max<int64_t>(8000000, int64_t{stream.width} * stream.height * 4);
    return addRealTimeInput(writer, MediaType::Video, settings, failure::kCannotCreateVideoTrack, environment);
}

std::shared_ptr<WriterInput> addMicrophoneInput(MovieWriter& writer, const RecorderEnvironment& environment) {
    AudioOutputSettings settings;
    settings.formatID = AudioOutputSettings::kFormatAAC;
    settings.sampleRate = 48000;
    settings.channelCount = 1;
    settings.encoderBitRate = 128000;
    return addRealTimeInput(writer, MediaType::Audio, settings, failure::kCannotCreateMicrophoneTrack, environment);
}

// The set-up's last act comes later, on the capture's thread: the stream
// started, or it did not.
void startCapture(const std::shared_ptr<Recorder>& recorder, bool windowCapture, const StreamConfiguration& stream,
                  const RecorderEnvironment& environment) {
    int outputWidth = stream.width;
    int outputHeight = stream.height;
    recorder->startCapture(
        [environment, recorder, windowCapture, outputWidth, outputHeight](std::optional<Error> error) {
            if (error) {
                environment.fail(failure::kCaptureStartFailedPrefix + error->message,
                                 RecorderExitCode::CaptureDidNotStart);
                return;
            }
            environment.emit(event::kRecordingPrepared, {{"inputActive", recorder->inputActive()},
                                                         {"windowCapture", windowCapture},
                                                         {"width", outputWidth},
                                                         {"height", outputHeight}});
        });
}

}  // namespace

std::optional<int32_t> evenDimension(double v) {
    if (!std::isfinite(v) || std::fabs(v) >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    int64_t nearest = std::llround(v);
    if (nearest < 2) return 2;
    return static_cast<int32_t>(nearest & ~int64_t{1});
}

std::shared_ptr<Recorder> runCaptureSetup(const RecorderConfiguration& configuration, CaptureSetupPlatform& platform) {
    const RecorderEnvironment& environment = platform.environment;

    std::optional<ShareableContent> content = shareableContent(*platform.capture, environment);
    if (!content) return nullptr;
    std::optional<Display> display = chooseDisplay(content->displays, configuration.displayId);
    if (!display) {
        environment.fail(failure::kDisplayUnavailable, RecorderExitCode::PreparationFailed);
        return nullptr;
    }
    std::optional<CaptureChoice> choice = chooseCapture(configuration, *content, *display, environment);
    if (!choice) return nullptr;
    std::optional<StreamConfiguration> streamConfiguration =
        configureStream(*choice, configuration.frameRate, environment);
    if (!streamConfiguration) return nullptr;

    // Found out now rather than when the recording ends, by which time the
    // mouse data would be lost.
    if (auto problem = whyNoFileCanBeWritten(configuration.eventsFile)) {
        preparationFailed(environment, "the events file cannot be written: " + *problem);
        return nullptr;
    }

    std::shared_ptr<CaptureStream> stream = platform.capture->createStream(choice->filter, *streamConfiguration);
    std::shared_ptr<SystemAudioStream> systemStream;
    if (configuration.systemAudioFile) systemStream = createSystemStream(platform, *content);

    std::shared_ptr<MovieWriter> writer = createMovieWriter(*platform.writing, configuration.outputFile, environment);
    if (!writer) return nullptr;
    std::shared_ptr<WriterInput> videoInput = addVideoInput(*writer, *streamConfiguration, environment);
    if (!videoInput) return nullptr;
    std::shared_ptr<WriterInput> audioInput;
    if (configuration.microphone) {
        audioInput = addMicrophoneInput(*writer, environment);
        if (!audioInput) return nullptr;
    }

    auto recorder =
        Recorder::create(choice->recorded, stream, systemStream, writer, videoInput, audioInput, choice->windowTracker,
                         environment);
    if (std::optional<Error> error = recorder->prepare()) {
        preparationFailed(environment, error->message);
        return nullptr;
    }

    platform.installSignalHandlers(recorder);

    startCapture(recorder, choice->window.has_value(), *streamConfiguration, environment);
    return recorder;
}

}  // namespace kavlin
