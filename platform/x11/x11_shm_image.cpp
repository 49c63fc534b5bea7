#include "platform/x11/x11_shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <X11/Xutil.h>

#include "platform/x11/x11_connection.h"

namespace kavlin::x11 {

std::unique_ptr<ShmImage> ShmImage::create(::Display* display, Visual* visual, int depth, int width, int height,
                                           std::string& error) {
    if (!XShmQueryExtension(display)) {
        error = "The X server has no MIT-SHM extension";
        return nullptr;
    }
    std::unique_ptr<ShmImage> result(new ShmImage(display));
    // The image keeps a pointer to the segment description: it must be ours.
    XImage* image = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &result->segment_, width, height);
    if (!image) {
        error = "Cannot make a shared-memory image of " + std::to_string(width) + "x" + std::to_string(height);
        return nullptr;
    }
    result->image_ = image;
    if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst || image->red_mask != 0xFF0000 ||
        image->green_mask != 0xFF00 || image->blue_mask != 0xFF) {
        error = "Unsupported X pixel format (depth " + std::to_string(depth) + ", " +
                std::to_string(image->bits_per_pixel) + " bits per pixel)";
        return nullptr;
    }
    result->segment_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    if (result->segment_.shmid < 0) {
        error = "Cannot allocate shared memory for the screen grab";
        return nullptr;
    }
    result->segment_.shmaddr = image->data = static_cast<char*>(shmat(result->segment_.shmid, nullptr, 0));
    // Marked for removal at once: the segment lives until both sides detach,
    // and nothing is left behind if the process dies.
    shmctl(result->segment_.shmid, IPC_RMID, nullptr);
    if (result->segment_.shmaddr == reinterpret_cast<char*>(-1)) {
        image->data = nullptr;
        error = "Cannot map shared memory for the screen grab";
        return nullptr;
    }
    result->segment_.readOnly = False;
    ErrorTrap trap(display);
    XShmAttach(display, &result->segment_);
    if (trap.failed()) {
        error = "The X server cannot attach our shared memory (MIT-SHM works only on the local machine)";
        return nullptr;
    }
    result->attached_ = true;
    return result;
}

// No request: the image may outlive its connection, whose closing detaches
// the segment on the server's side.
ShmImage::~ShmImage() {
    if (!image_) return;
    if (image_->data) shmdt(segment_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
}

void ShmImage::detach() {
    if (attached_) XShmDetach(display_, &segment_);
    attached_ = false;
}

// The request waits for its reply, so a refusal shows in the result; the
// error itself goes to the handler that ignores it.
bool ShmImage::grab(Drawable drawable, int x, int y) {
    return XShmGetImage(display_, drawable, image_, x, y, AllPlanes);
}

}  // namespace kavlin::x11
