// An XImage in a shared-memory segment that the X server writes grabs into
// (MIT-SHM): a grab is one request and no copy through the socket. Its
// pixels may be read after its connection has closed.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <memory>
#include <string>

namespace kavlin::x11 {

class ShmImage {
public:
    // Nothing, and `error` says why, when the server or the picture format
    // does not allow it. Only 32-bit pixels in B, G, R, X byte order are
    // taken: that is every 24- and 32-bit TrueColor display today.
    static std::unique_ptr<ShmImage> create(::Display* display, Visual* visual, int depth, int width, int height,
                                            std::string& error);
    ~ShmImage();
    // Lets the server forget the segment while the connection stays open.
    void detach();
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    int width() const { return image_->width; }
    int height() const { return image_->height; }
    int depth() const { return image_->depth; }
    int stride() const { return image_->bytes_per_line; }
    uint8_t* pixels() const { return reinterpret_cast<uint8_t*>(image_->data); }

    // Copies the area of `drawable` at x, y of this image's size; false when
    // the server refuses (the area is not all on screen, the pixmap is gone).
    bool grab(Drawable drawable, int x, int y);

private:
    explicit ShmImage(::Display* display) : display_(display) {}

    ::Display* display_;
    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};
    bool attached_ = false;
};

}  // namespace kavlin::x11
