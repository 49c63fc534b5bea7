/*
 * Builds the content filters and turns the capture service's asynchronous listing into a blocking
 * call. Each factory sets the kind and just the fields that go with it, leaving the others at
 * their defaults.
 */
#include "contracts/media/screen_capture.h"

namespace kavlin {

ContentFilter ContentFilter::singleWindow(Window window) {
    ContentFilter filter;
    filter.kind = Kind::SingleWindow;
    filter.window = window;
    return filter;
}

ContentFilter ContentFilter::displayExcludingWindows(Display display, std::vector<Window> excludingWindows) {
    ContentFilter filter;
    filter.kind = Kind::DisplayExcludingWindows;
    filter.display = display;
    filter.excludedWindows = std::move(excludingWindows);
    return filter;
}

ContentFilter ContentFilter::displayExcludingApplications(Display display,
                                                          std::vector<Application> excludingApplications,
                                                          std::vector<Window> exceptingWindows) {
    ContentFilter filter;
    filter.kind = Kind::DisplayExcludingApplications;
    filter.display = display;
    filter.excludedApplications = std::move(excludingApplications);
    filter.exceptingWindows = std::move(exceptingWindows);
    return filter;
}

std::optional<ShareableContent> waitForShareableContent(ScreenCaptureService& capture, const std::string& errorDomain,
                                                        std::optional<Error>& error) {
    // The callback writes to these locals by reference, so the function must not return before the
    // signal. The calling thread must not be one the service needs in order to answer.
    dispatch::Semaphore answered;
    std::optional<ShareableContent> content;
    capture.getShareableContent(false, true, [&](std::optional<ShareableContent> c, std::optional<Error> e) {
        content = std::move(c);
        // Overwrites whatever the caller had in error, so a successful answer clears it.
        error = std::move(e);
        answered.signal();
    });
    answered.wait();
    if (!error && !content) error = Error{errorDomain, 0, "the window server gave no answer"};
    // An error wins even when content came with it, so the caller gets one or the other.
    return error ? std::nullopt : content;
}

}  // namespace kavlin
