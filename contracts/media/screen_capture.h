// The screen capture service: what can be captured, content filters, stream
// configuration and capture streams with their outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "dispatch/dispatch.h"
#include "contracts/media/error.h"
#include "contracts/media/media_time.h"
#include "contracts/media/sample_buffer.h"

namespace kavlin {

struct Display {
    uint32_t displayID = 0;
    // Origin in global points (the top-left of the root window is 0,0) and
    // size in points.
    double x = 0;
    double y = 0;
    int width = 0;
    int height = 0;
    // The size of the display's own picture in pixels, which no recording of
    // it exceeds; 0 where the platform does not tell, and then the host's
    // scale alone sizes the recording.
    int pixelWidth = 0;
    int pixelHeight = 0;
};

struct Window {
    uint32_t windowID = 0;
    Rect frame;  // global points
    int32_t processID = 0;
};

struct Application {
    int32_t processID = 0;
    std::string applicationId;
};

struct ShareableContent {
    std::vector<Display> displays;
    std::vector<Window> windows;
    std::vector<Application> applications;
};

struct ContentFilter {
    enum class Kind { SingleWindow, DisplayExcludingWindows, DisplayExcludingApplications };

    static ContentFilter singleWindow(Window window);
    static ContentFilter displayExcludingWindows(Display display, std::vector<Window> excludingWindows);
    static ContentFilter displayExcludingApplications(Display display, std::vector<Application> excludingApplications,
                                                      std::vector<Window> exceptingWindows);

    Kind kind = Kind::DisplayExcludingWindows;
    Display display;
    std::optional<Window> window;
    // In a single-window filter, where the window is now (global points),
    // for a capture that takes the window out of its display's pictures (a
    // compositor that streams whole outputs only); unset, the window's frame
    // at the start.
    std::function<Rect()> windowFrame;
    std::vector<Window> excludedWindows;
    std::vector<Application> excludedApplications;
    std::vector<Window> exceptingWindows;
};

struct StreamConfiguration {
    int width = 0;                   // output pixels
    int height = 0;                  // output pixels
    std::optional<Rect> sourceRect;  // display points
    MediaTime minimumFrameInterval = MediaTime::make(1, 60);
    int queueDepth = 8;
    bool showsCursor = true;
    bool ignoreShadowsSingleWindow = false;
    bool ignoreGlobalClipSingleWindow = false;
};

class CaptureStream;

class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    virtual void sampleCaptured(CaptureStream& stream, const SampleBuffer& sample) = 0;
};

using CaptureCompletion = std::function<void(std::optional<Error>)>;

class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Pictures go to `output` on `queue`, one at a time, in capture order. A
    // stream has one output, which it holds weakly.
    virtual std::optional<Error> addStreamOutput(std::weak_ptr<StreamOutput> output,
                                                 std::shared_ptr<dispatch::SerialQueue> queue) = 0;
    // Each completion comes exactly once, on a thread of the stream's own.
    virtual void startCapture(CaptureCompletion completion) = 0;
    virtual void stopCapture(CaptureCompletion completion) = 0;
};

using ShareableContentCompletion = std::function<void(std::optional<ShareableContent>, std::optional<Error>)>;

class ScreenCaptureService {
public:
    virtual ~ScreenCaptureService() = default;
    // Answers once, on a thread of the service's own.
    virtual void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                     ShareableContentCompletion completion) = 0;
    virtual std::shared_ptr<CaptureStream> createStream(const ContentFilter& filter,
                                                        const StreamConfiguration& configuration) = 0;
};

// Asks for what can be captured (desktop windows included, on-screen windows
// only) and waits for the answer. Nothing, with `error` set, when the service
// reports an error or answers with neither; such an error is of `errorDomain`.
std::optional<ShareableContent> waitForShareableContent(ScreenCaptureService& capture, const std::string& errorDomain,
                                                        std::optional<Error>& error);

}  // namespace kavlin
