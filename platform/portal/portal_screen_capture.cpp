#include "platform/portal/portal_screen_capture.h"

#include "platform/portal/portal_capture_stream.h"

namespace kavlin::portal {

PortalScreenCaptureService::PortalScreenCaptureService(const std::string& display,
                                                       std::shared_ptr<PortalPointer> pointer)
    : tokens_(display), pointer_(std::move(pointer)) {}

void PortalScreenCaptureService::getShareableContent(bool, bool, ShareableContentCompletion completion) {
    dispatch::spawnThread("kavlin.portal.content", [this, completion = std::move(completion)] {
        std::unique_lock lock(mutex_);
        if (!session_) {
            Error error;
            std::unique_ptr<ScreenCastSession> session = ScreenCastSession::open(tokens_.load(), error);
            if (!session) {
                lock.unlock();
                completion(std::nullopt, std::move(error));
                return;
            }
            // Each session's token replaces the last: the portal forgets the
            // one it was given.
            if (!session->restoreToken().empty()) tokens_.save(session->restoreToken());
            session_ = std::move(session);
        }
        const ScreenCastOutput& output = session_->output();
        ShareableContent content;
        content.displays.push_back(Display{output.nodeId, static_cast<double>(output.x), static_cast<double>(output.y),
                                           output.width, output.height});
        lock.unlock();
        completion(std::move(content), std::nullopt);
    }).detach();
}

std::shared_ptr<CaptureStream> PortalScreenCaptureService::createStream(const ContentFilter& filter,
                                                                        const StreamConfiguration& configuration) {
    std::lock_guard lock(mutex_);
    return std::make_shared<PortalCaptureStream>(session_, pointer_, filter, configuration);
}

}  // namespace kavlin::portal
