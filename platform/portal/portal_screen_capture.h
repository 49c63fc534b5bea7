// The screen capture service of a Wayland session, through the ScreenCast
// portal. The portal, not the program, chooses what may be recorded: the
// shareable content is the one monitor it gave (asking once per display and
// remembering the choice). When a window is to be recorded, the portal is
// asked for a window instead, and the one the person picks (once per window
// id, remembered as well) is listed under the id the recording asked for:
// the portal cannot be told which window is meant. Its size is the one its
// stream first shows. A portal that offers no windows (the wlroots one)
// beside a compositor that tells where its windows are (sway) records a
// window as its part of the monitor's stream instead: the window is listed
// with its place, and the stream crops to it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "contracts/desktop/display_layout.h"
#include "contracts/desktop/window_server.h"
#include "platform/portal/portal_pointer.h"
#include "platform/portal/restore_token_store.h"
#include "platform/portal/screen_cast_session.h"
#include "platform/portal/stream_placement.h"
#include "contracts/media/screen_capture.h"

namespace kavlin::portal {

class PortalScreenCaptureService final : public ScreenCaptureService {
public:
    // `display` names the Wayland display whose choice is remembered; the
    // streams' pointer metadata goes to `pointer`; with `windowId` a window
    // is asked for, unless `placedWindows` (the compositor's own windows,
    // with their places) is given: then the window is found there and
    // recorded out of the monitor the portal gives. With `layout` (the
    // compositor's own monitors, whose portal gives sizes in `unit`) the
    // monitor is placed where the compositor has it, at its size in points,
    // and listed under its id.
    PortalScreenCaptureService(const std::string& display, std::shared_ptr<PortalPointer> pointer,
                               std::optional<uint32_t> windowId = std::nullopt,
                               std::shared_ptr<WindowServer> placedWindows = nullptr,
                               std::shared_ptr<DisplayLayout> layout = nullptr,
                               StreamSizeUnit unit = StreamSizeUnit::either);

    void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                             ShareableContentCompletion completion) override;
    std::shared_ptr<CaptureStream> createStream(const ContentFilter& filter,
                                                const StreamConfiguration& configuration) override;

private:
    static std::optional<Rect> measureWindow(ScreenCastSession& session, Error& error);
    // The window to record as its part of the output, when it is there.
    std::optional<Window> placedWindow(const ScreenCastOutput& output) const;

    // The monitor's id and place among the compositor's; the portal's own
    // where the layout cannot tell.
    void placeMonitor(ScreenCastSession& session);

    const std::optional<uint32_t> windowId_;
    const std::shared_ptr<WindowServer> placedWindows_;
    const std::shared_ptr<DisplayLayout> layout_;
    const StreamSizeUnit unit_;
    const RestoreTokenStore tokens_;
    const std::shared_ptr<PortalPointer> pointer_;
    std::mutex mutex_;
    std::shared_ptr<const ScreenCastSession> session_;
    // Where the layout placed the monitor: its id and its own pixels.
    std::optional<uint32_t> displayID_;
    int pixelWidth_ = 0;
    int pixelHeight_ = 0;
    // The window recorded, at 0,0 of its own stream; set with a window's
    // session.
    std::optional<Rect> windowFrame_;
};

}  // namespace kavlin::portal
