// The screen capture service of a Wayland session, through the ScreenCast
// portal. The portal, not the program, chooses what may be recorded: the
// shareable content is the one monitor it gave (asking once per display and
// remembering the choice). When a window is to be recorded, the portal is
// asked for a window instead, and the one the person picks (once per window
// id, remembered as well) is listed under the id the recording asked for:
// the portal cannot be told which window is meant. Its size is the one its
// stream first shows.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/portal/portal_pointer.h"
#include "platform/portal/restore_token_store.h"
#include "platform/portal/screen_cast_session.h"
#include "contracts/media/screen_capture.h"

namespace kavlin::portal {

class PortalScreenCaptureService final : public ScreenCaptureService {
public:
    // `display` names the Wayland display whose choice is remembered; the
    // streams' pointer metadata goes to `pointer`; with `windowId` a window
    // is asked for.
    PortalScreenCaptureService(const std::string& display, std::shared_ptr<PortalPointer> pointer,
                               std::optional<uint32_t> windowId = std::nullopt);

    void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                             ShareableContentCompletion completion) override;
    std::shared_ptr<CaptureStream> createStream(const ContentFilter& filter,
                                                const StreamConfiguration& configuration) override;

private:
    static Rect measureWindow(const ScreenCastSession& session);

    const std::optional<uint32_t> windowId_;
    const RestoreTokenStore tokens_;
    const std::shared_ptr<PortalPointer> pointer_;
    std::mutex mutex_;
    std::shared_ptr<const ScreenCastSession> session_;
    // The window recorded, at 0,0 of its own stream; set with a window's
    // session.
    std::optional<Rect> windowFrame_;
};

}  // namespace kavlin::portal
