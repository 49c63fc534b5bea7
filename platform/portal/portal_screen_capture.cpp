/*
 * Opens one portal session on the first request for content, lists the monitor or window it gave,
 * and makes streams from that same session. getShareableContent works on a thread of its own,
 * since the portal may wait for a person, and stores the session once it is placed or measured;
 * later requests reuse it. createStream passes on the session as it stands, so it needs a request
 * for content that succeeded before it. A failed attempt stores no session, and the next request
 * starts afresh.
 */
#include "platform/portal/portal_screen_capture.h"

#include <cmath>

#include "common/process_output.h"

#include "platform/portal/portal_capture_stream.h"
#include "platform/portal/stream_placement.h"
#include "platform/portal/window_picture_size.h"

namespace kavlin::portal {

namespace {

// A window the portal chooses is kept apart from the monitor's choice, one
// per window id; a window taken out of the monitor uses the monitor's.
std::string choiceKey(const std::string& display, std::optional<uint32_t> windowId, bool windowSource) {
    // For display wayland-0 and window 42 the key is wayland-0-window-42; without a window source
    // it is wayland-0 alone.
    return windowId && windowSource ? display + "-window-" + std::to_string(*windowId) : display;
}

// Edges that only touch do not count: a window that starts at x 1920 does not overlap a screen
// that ends there.
bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// As long as the capture waits for its first picture.
constexpr std::chrono::seconds kWindowPictureWait{20};

}  // namespace

// tokens_ is worked out from the member placedWindows_, as the parameter has been moved from by
// then. That holds because placedWindows_ is declared before tokens_ in the class.
PortalScreenCaptureService::PortalScreenCaptureService(const std::string& display,
                                                       std::shared_ptr<PortalPointer> pointer,
                                                       std::optional<uint32_t> windowId,
                                                       std::shared_ptr<WindowServer> placedWindows,
                                                       std::shared_ptr<DisplayLayout> layout, StreamSizeUnit unit)
    : windowId_(windowId),
      placedWindows_(std::move(placedWindows)),
      layout_(std::move(layout)),
      unit_(unit),
      tokens_(choiceKey(display, windowId, !placedWindows_)),
      pointer_(std::move(pointer)) {}

std::optional<Window> PortalScreenCaptureService::placedWindow(const ScreenCastOutput& output) const {
    if (!windowId_ || !placedWindows_) return std::nullopt;
    const std::optional<WindowInfo> window = placedWindows_->window(*windowId_);
    const Rect shown{static_cast<double>(output.x), static_cast<double>(output.y), static_cast<double>(output.width),
                     static_cast<double>(output.height)};
    // An overlap of any size is enough: a window partly off the screen is still listed, with its
    // whole bounds.
    if (!window || !window->onScreen || !window->positionKnown || !overlaps(window->bounds, shown)) {
        // This is no error: the content then lists the monitor without a window.
        sayOnStandardError("Window " + std::to_string(*windowId_) +
                           " is not shown on the screen chosen through the portal: the screen is recorded");
        return std::nullopt;
    }
    return Window{*windowId_, window->bounds, window->ownerPID};
}

// The two flags have no effect here, since the portal's choice settles what can be listed.
void PortalScreenCaptureService::getShareableContent(bool, bool, ShareableContentCompletion completion) {
    dispatch::spawnThread("kavlin.portal.content", [this, completion = std::move(completion)] {
        // Held while the portal's dialog is open, so a second request waits for the first one's
        // session instead of opening another dialog.
        std::unique_lock lock(mutex_);
        if (!session_) {
            Error error;
            const bool windowSource = windowId_ && !placedWindows_;
            std::unique_ptr<ScreenCastSession> session = ScreenCastSession::open(
                windowSource ? ScreenCastSession::Source::window : ScreenCastSession::Source::monitor, tokens_.load(),
                error);
            if (!session) {
                // Unlocked before the callback, so that a completion can call createStream, which
                // takes this lock.
                lock.unlock();
                completion(std::nullopt, std::move(error));
                return;
            }
            // Each session's token replaces the last: the portal forgets the
            // one it was given.
            if (!session->restoreToken().empty()) {
                // Saved before the window is measured, so the choice is kept even when its size
                // cannot be found and the request fails.
                if (std::optional<std::string> failure = tokens_.save(session->restoreToken()))
                    sayOnStandardError("The screen choice is not kept, so the portal will ask again: " + *failure);
            }
            // The session's own source decides, not the one asked for: a portal without window
            // sources answers a window request with a monitor.
            if (session->source() == ScreenCastSession::Source::monitor) placeMonitor(*session);
            if (session->source() == ScreenCastSession::Source::window) {
                // Measured before session_ is set, so a failure drops the local session, whose
                // destructor closes it at the portal.
                windowFrame_ = measureWindow(*session, error);
                if (!windowFrame_) {
                    lock.unlock();
                    completion(std::nullopt, std::move(error));
                    return;
                }
            }
            // session_ points to a const session, so placeOn and setUntoldSize have to be done by
            // now.
            session_ = std::move(session);
        }
        const ScreenCastOutput& output = session_->output();
        ShareableContent content;
        // Where no layout placed the monitor, the stream's node id serves as its display id and
        // the pixel sizes stay 0.
        content.displays.push_back(Display{displayID_.value_or(output.nodeId), static_cast<double>(output.x),
                                           static_cast<double>(output.y), output.width, output.height, pixelWidth_,
                                           pixelHeight_});
        // A window's session lists the window at its measured frame, with 0 for the owner. In a
        // monitor's session windowFrame_ is empty, and a window is listed only where placedWindow
        // finds it on the output.
        if (windowId_ && windowFrame_) content.windows.push_back(Window{*windowId_, *windowFrame_, 0});
        else if (std::optional<Window> window = placedWindow(output))
            content.windows.push_back(*window);
        lock.unlock();
        completion(std::move(content), std::nullopt);
    }).detach();
}

void PortalScreenCaptureService::placeMonitor(ScreenCastSession& session) {
    // Without a layout the output keeps the place and size the portal gave.
    if (!layout_) return;
    const std::vector<DisplayArea> displays = layout_->displays();
    const std::optional<StreamPlace> place = placeStream(session.output(), unit_, displays);
    if (!place) {
        if (!displays.empty())
            sayOnStandardError("No monitor of the desktop has the size of the screen shared through the portal (" +
                               std::to_string(session.output().width) + "x" + std::to_string(session.output().height) +
                               "): positions are taken as the portal gives them");
        return;
    }
    if (place->doubt) sayOnStandardError(*place->doubt);
    const Rect& frame = place->display.frame;
    // The output keeps whole points, so the layout's fractional frame is rounded. From here on
    // output() gives the compositor's place, which is also what placedWindow compares windows
    // against.
    session.placeOn(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
                    static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
    displayID_ = place->display.displayID;
    // A frame 1280 points wide at scale 1.5 gives 1920 pixels.
    pixelWidth_ = static_cast<int>(std::lround(frame.width * place->display.scale));
    pixelHeight_ = static_cast<int>(std::lround(frame.height * place->display.scale));
}

// The window at the size its stream first shows it, which is what is
// recorded; at the size of its stream when it shows none. A stream whose
// size the portal did not tell (KDE's) is as large as its first picture,
// and cannot be recorded without one.
std::optional<Rect> PortalScreenCaptureService::measureWindow(ScreenCastSession& session, Error& error) {
    const ScreenCastOutput& output = session.output();
    Rect frame{static_cast<double>(output.x), static_cast<double>(output.y), static_cast<double>(output.width),
               static_cast<double>(output.height)};
    // Kept apart from the caller's error, because a picture that never came is fatal only when the
    // portal told no size either.
    Error unseen;
    if (std::optional<Rect> size = windowPictureSize(session, kWindowPictureWait, unseen)) {
        frame.width = size->width;
        frame.height = size->height;
        // Only an untold size is filled in. A told one stays in the output as the portal gave it,
        // even when the frame takes another size from the picture.
        if (output.width <= 0)
            session.setUntoldSize(static_cast<int>(std::lround(size->width)), static_cast<int>(std::lround(size->height)));
    } else if (output.width <= 0) {
        error = Error{"PortalScreenCapture", 0,
                      "The ScreenCast portal did not say the size of the window it shares, and " + unseen.message};
        return std::nullopt;
    } else {
        sayOnStandardError("The window's size could not be seen, so it is recorded at the size of its stream: " +
                           unseen.message);
    }
    return frame;
}

std::shared_ptr<CaptureStream> PortalScreenCaptureService::createStream(const ContentFilter& filter,
                                                                        const StreamConfiguration& configuration) {
    std::lock_guard lock(mutex_);
    return std::make_shared<PortalCaptureStream>(session_, pointer_, filter, configuration);
}

}  // namespace kavlin::portal
