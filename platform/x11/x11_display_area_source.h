// An area of the screen, grabbed from the root window, with some windows
// blacked out wherever they can be seen. X Damage on the root tells when
// something inside the area changed; RandR tells when the monitor the area
// lies on went away, or the screen shrank from under it.
#pragma once

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/pixel_rect.h"
#include "platform/x11/x11_capture_source.h"

namespace kavlin::x11 {

class DisplayAreaSource final : public CaptureSource {
public:
    // `area` in root pixels, inside the root, on the monitor `displayID`.
    // Nothing, and `error` says why, when the server cannot provide it.
    static std::unique_ptr<DisplayAreaSource> create(::Display* display, PixelRect area, uint32_t displayID,
                                                     std::vector<::Window> excludedWindows, std::string& error);
    ~DisplayAreaSource() override;

    bool handleEvent(const XEvent& event) override;
    bool takeChanges() override;
    std::optional<PictureFormat> picture() override;
    bool grab(ShmImage& image) override;
    std::optional<std::string> gone() const override { return gone_; }
    // RandR tells no client of a monitor added or deleted (xrandr
    // --delmonitor): the monitors are looked at twice a second.
    std::optional<int64_t> lookInterval() const override;
    void look() override { checkMonitor(); }

private:
    DisplayAreaSource(::Display* display, PixelRect area, uint32_t displayID, std::vector<::Window> excludedWindows)
        : display_(display), area_(area), displayID_(displayID), excludedWindows_(std::move(excludedWindows)) {}
    void blackOut(const PixelRect& rootRect, ShmImage& image) const;
    // After the screen's layout changed: whether the monitor and the area are
    // still there.
    void checkMonitor();

    ::Display* display_;
    PixelRect area_;
    uint32_t displayID_;
    std::string monitorName_;
    std::vector<::Window> excludedWindows_;
    int randrEventBase_ = -1;
    std::optional<std::string> gone_;
    int damageEventBase_ = 0;
    Damage damage_ = 0;
    XserverRegion changes_ = 0;
};

}  // namespace kavlin::x11
