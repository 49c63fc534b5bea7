#include "platform/portal/portal_screen_capture.h"

#include "common/process_output.h"

#include "platform/portal/portal_capture_stream.h"
#include "platform/portal/window_picture_size.h"

namespace kavlin::portal {

namespace {

// A window's choice is kept apart from the monitor's, one per window id.
std::string choiceKey(const std::string& display, std::optional<uint32_t> windowId) {
    return windowId ? display + "-window-" + std::to_string(*windowId) : display;
}

// As long as the capture waits for its first picture.
constexpr std::chrono::seconds kWindowPictureWait{20};

}  // namespace

PortalScreenCaptureService::PortalScreenCaptureService(const std::string& display,
                                                       std::shared_ptr<PortalPointer> pointer,
                                                       std::optional<uint32_t> windowId)
    : windowId_(windowId), tokens_(choiceKey(display, windowId)), pointer_(std::move(pointer)) {}

void PortalScreenCaptureService::getShareableContent(bool, bool, ShareableContentCompletion completion) {
    dispatch::spawnThread("kavlin.portal.content", [this, completion = std::move(completion)] {
        std::unique_lock lock(mutex_);
        if (!session_) {
            Error error;
            std::unique_ptr<ScreenCastSession> session = ScreenCastSession::open(
                windowId_ ? ScreenCastSession::Source::window : ScreenCastSession::Source::monitor, tokens_.load(),
                error);
            if (!session) {
                lock.unlock();
                completion(std::nullopt, std::move(error));
                return;
            }
            // Each session's token replaces the last: the portal forgets the
            // one it was given.
            if (!session->restoreToken().empty()) {
                if (std::optional<std::string> failure = tokens_.save(session->restoreToken()))
                    sayOnStandardError("The screen choice is not kept, so the portal will ask again: " + *failure);
            }
            session_ = std::move(session);
            if (session_->source() == ScreenCastSession::Source::window) windowFrame_ = measureWindow(*session_);
        }
        const ScreenCastOutput& output = session_->output();
        ShareableContent content;
        content.displays.push_back(Display{output.nodeId, static_cast<double>(output.x), static_cast<double>(output.y),
                                           output.width, output.height});
        if (windowId_ && windowFrame_) content.windows.push_back(Window{*windowId_, *windowFrame_, 0});
        lock.unlock();
        completion(std::move(content), std::nullopt);
    }).detach();
}

// The window at the size its stream first shows it, which is what is
// recorded; at the size of its stream when it shows none.
Rect PortalScreenCaptureService::measureWindow(const ScreenCastSession& session) {
    const ScreenCastOutput& output = session.output();
    Rect frame{static_cast<double>(output.x), static_cast<double>(output.y), static_cast<double>(output.width),
               static_cast<double>(output.height)};
    Error error;
    if (std::optional<Rect> size = windowPictureSize(session, kWindowPictureWait, error)) {
        frame.width = size->width;
        frame.height = size->height;
    } else {
        sayOnStandardError("The window's size could not be seen, so it is recorded at the size of its stream: " +
                           error.message);
    }
    return frame;
}

std::shared_ptr<CaptureStream> PortalScreenCaptureService::createStream(const ContentFilter& filter,
                                                                        const StreamConfiguration& configuration) {
    std::lock_guard lock(mutex_);
    return std::make_shared<PortalCaptureStream>(session_, pointer_, filter, configuration);
}

}  // namespace kavlin::portal
