/*
 * Builds the content filters that say what a screen capture shows. Each factory sets the kind and
 * only the fields that go with it, leaving the others at their defaults, so the kind tells which
 * fields carry meaning.
 */
#include "recorder/media/platform/screen_capture.h"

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

// Here windows are listed as exceptions to the excluded applications; excludedWindows is left
// untouched.
ContentFilter ContentFilter::displayExcludingApplications(Display display, std::vector<Application> excludingApplications,
                                                          std::vector<Window> exceptingWindows) {
    ContentFilter filter;
    filter.kind = Kind::DisplayExcludingApplications;
    filter.display = display;
    filter.excludedApplications = std::move(excludingApplications);
    filter.exceptingWindows = std::move(exceptingWindows);
    return filter;
}

}  // namespace kavlin
