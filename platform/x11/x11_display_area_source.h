// An area of the screen, grabbed from the root window, with some windows
// blacked out wherever they can be seen. X Damage on the root tells when
// something inside the area changed.
#pragma once

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/capture/pixel_rect.h"
#include "platform/x11/x11_capture_source.h"

namespace kavlin::x11 {

class DisplayAreaSource final : public CaptureSource {
public:
    // `area` in root pixels, inside the root. Nothing, and `error` says why,
    // when the server cannot provide it.
    static std::unique_ptr<DisplayAreaSource> create(::Display* display, PixelRect area,
                                                     std::vector<::Window> excludedWindows, std::string& error);
    ~DisplayAreaSource() override;

    bool handleEvent(const XEvent& event) override;
    bool takeChanges() override;
    std::optional<PictureFormat> picture() override;
    bool grab(ShmImage& image) override;

private:
    DisplayAreaSource(::Display* display, PixelRect area, std::vector<::Window> excludedWindows)
        : display_(display), area_(area), excludedWindows_(std::move(excludedWindows)) {}
    void blackOut(const PixelRect& rootRect, ShmImage& image) const;

    ::Display* display_;
    PixelRect area_;
    std::vector<::Window> excludedWindows_;
    int damageEventBase_ = 0;
    Damage damage_ = 0;
    XserverRegion changes_ = 0;
};

}  // namespace kavlin::x11
