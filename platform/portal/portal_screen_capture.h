// The screen capture service of a Wayland session, through the ScreenCast
// portal. The portal, not the program, chooses what may be recorded: the
// shareable content is the one monitor it gave (asking once per display and
// remembering the choice), without windows, so that a recording of a window
// falls back to that monitor.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/portal/portal_pointer.h"
#include "platform/portal/restore_token_store.h"
#include "platform/portal/screen_cast_session.h"
#include "contracts/media/screen_capture.h"

namespace kavlin::portal {

class PortalScreenCaptureService final : public ScreenCaptureService {
public:
    // `display` names the Wayland display whose choice is remembered; the
    // streams' pointer metadata goes to `pointer`.
    PortalScreenCaptureService(const std::string& display, std::shared_ptr<PortalPointer> pointer);

    void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                             ShareableContentCompletion completion) override;
    std::shared_ptr<CaptureStream> createStream(const ContentFilter& filter,
                                                const StreamConfiguration& configuration) override;

private:
    const RestoreTokenStore tokens_;
    const std::shared_ptr<PortalPointer> pointer_;
    std::mutex mutex_;
    std::shared_ptr<const ScreenCastSession> session_;
};

}  // namespace kavlin::portal
