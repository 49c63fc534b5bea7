// One window's own content, wherever it is and whatever covers it: the
// window is redirected off screen with Composite (automatically, so it still
// shows as before) and grabbed from its backing pixmap, which follows every
// move and resize. X Damage on the window tells when its content changed.
#pragma once

#include <X11/extensions/Xdamage.h>

#include <memory>
#include <string>

#include "platform/x11/x11_capture_source.h"

namespace kavlin::x11 {

class WindowSource final : public CaptureSource {
public:
    // Nothing, and `error` says why, when the window does not exist or the
    // server lacks Composite or Damage.
    static std::unique_ptr<WindowSource> create(::Display* display, ::Window window, std::string& error);
    ~WindowSource() override;

    bool handleEvent(const XEvent& event) override;
    bool takeChanges() override;
    std::optional<PictureFormat> picture() override;
    bool grab(ShmImage& image) override;

private:
    WindowSource(::Display* display, ::Window window) : display_(display), window_(window) {}
    void releasePixmap();
    bool namePixmap();

    ::Display* display_;
    ::Window window_;
    bool gone_ = false;
    int damageEventBase_ = 0;
    Damage damage_ = 0;
    Pixmap pixmap_ = 0;
    int border_ = 0;
    std::optional<PictureFormat> format_;  // while the pixmap is named
};

}  // namespace kavlin::x11
