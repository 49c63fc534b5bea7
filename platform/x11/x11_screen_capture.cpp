/*
 * Hands capture requests to the X11 helpers: listing what can be captured talks to the X server on
 * a separate thread, and a stream is built directly from its filter and configuration.
 */
#include "platform/x11/x11_screen_capture.h"

#include "platform/x11/x11_capture_stream.h"
#include "platform/x11/x11_shareable_content.h"

namespace kavlin {

void X11ScreenCaptureService::getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                                  ShareableContentCompletion completion) {
    // Everything is captured by value and nothing of the service, so both may be gone before the
    // thread ends. The completion runs on that thread.
    dispatch::spawnThread("kavlin.x11.content", [=, completion = std::move(completion)] {
        Error error;
        auto content = x11::queryShareableContent(excludeDesktopWindows, onScreenWindowsOnly, error);
        if (content)
            completion(std::move(content), std::nullopt);
        else
            completion(std::nullopt, std::move(error));
    }).detach();
}

std::shared_ptr<CaptureStream> X11ScreenCaptureService::createStream(const ContentFilter& filter,
                                                                     const StreamConfiguration& configuration) {
    return std::make_shared<X11CaptureStream>(filter, configuration);
}

}  // namespace kavlin
