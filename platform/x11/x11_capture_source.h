// What one capture stream grabs: an area of the screen or one window. The
// capture thread asks its source whether the picture changed and for the
// picture itself; the source owns the X resources that answer both.
#pragma once

#include <X11/Xlib.h>

#include "platform/x11/x11_shm_image.h"

namespace kavlin::x11 {

class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Takes one event of the capture connection; true when the picture may
    // have changed.
    virtual bool handleEvent(const XEvent& event) = 0;
    // Forgets the changes seen so far; false when they are known not to touch
    // the picture.
    virtual bool takeChanges() = 0;
    // The present picture; nothing when there is none now (a window that is
    // unmapped or gone).
    virtual const ShmImage* grab() = 0;
};

}  // namespace kavlin::x11
