// What one capture stream grabs: an area of the screen or one window. The
// capture thread asks its source whether the picture changed, what the
// picture is like now, and to grab it into an image of that size; the source
// owns the X resources that answer.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>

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
    // Why there is no picture to be had any more, for good (the monitor
    // captured went away); nothing while there may be one.
    virtual std::optional<std::string> gone() const { return std::nullopt; }
    // For what the server sends no event about: how often, in nanoseconds,
    // the capture thread asks the source to look (nothing: never), and the
    // look itself.
    virtual std::optional<int64_t> lookInterval() const { return std::nullopt; }
    virtual void look() {}
};

}  // namespace kavlin::x11
