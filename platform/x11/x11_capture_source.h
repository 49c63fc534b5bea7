// What one capture stream grabs: an area of the screen or one window. The
// capture thread asks its source whether the picture changed, what the
// picture is like now, and to grab it into an image of that size; the source
// owns the X resources that answer.
#pragma once

#include <X11/Xlib.h>

#include <optional>

#include "platform/x11/x11_shm_image.h"

namespace kavlin::x11 {

struct PictureFormat {
    Visual* visual = nullptr;
    int depth = 0;
    int width = 0;
    int height = 0;
};

class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Takes one event of the capture connection; true when the picture may
    // have changed.
    virtual bool handleEvent(const XEvent& event) = 0;
    // Forgets the changes seen so far; false when they are known not to touch
    // the picture.
    virtual bool takeChanges() = 0;
    // The present picture's format; nothing when there is none now (a window
    // that is unmapped or gone).
    virtual std::optional<PictureFormat> picture() = 0;
    // Grabs the present picture into `image`, of that format; false when the
    // server refused.
    virtual bool grab(ShmImage& image) = 0;
};

}  // namespace kavlin::x11
