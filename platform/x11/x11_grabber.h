// The capture thread of one stream: it waits on its X connection for change,
// grabs at most once per frame interval into a frame of its pool and hands
// it on through the frame shaper with the CLOCK_MONOTONIC moment of the grab.
// The pool's frames are shared-memory images: a picture of the frame's size
// is grabbed straight into one, and the frame handed on is that memory, with
// no copy; a picture of another size is grabbed into an image of its own and
// scaled into the frame. A frame is not grabbed into again before the
// consumer has dropped it. The first grab after the start needs no change,
// and the start returns once it was tried. Once its X server is gone, or
// the monitor it records (which it says once on standard error), it delivers
// nothing more.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/capture/frame_pool.h"
#include "platform/capture/frame_shaper.h"
#include "dispatch/semaphore.h"
#include "platform/x11/x11_capture_source.h"
#include "platform/x11/x11_connection.h"

namespace kavlin::x11 {

class Grabber {
public:
    // The source's X resources live on `connection`; both become the
    // capture thread's.
    Grabber(std::unique_ptr<Connection> connection, std::unique_ptr<CaptureSource> source,
            std::unique_ptr<FrameShaper> shaper);
    // Stops the thread and waits for it.
    ~Grabber();
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    // Nothing, or why the capture cannot run (no wake-up descriptor, no
    // shared memory). Returns once the first picture was handed on (or could
    // not be grabbed), so that a started capture always has shown what was on
    // the screen.
    std::optional<std::string> start();

private:
    // A frame of the pool: the image the server grabs into, and the picture
    // handed on, which shows the image's bytes.
    struct Frame {
        std::unique_ptr<ShmImage> image;
        ImageBuffer picture;
    };
    enum class Wake { OnInputOrDeadline, OnInputOrReturnedFrame };

    static void signal(int eventFd);
    std::unique_ptr<Frame> makeFrame();
    void run();
    // The source's present picture into the frame; false when there is none.
    bool grab(Frame& frame);
    // Sleeps until the connection has input, the deadline (if any) passes,
    // a frame comes back to the pool (when asked) or the stop is asked;
    // false when stopping.
    bool wait(std::optional<int64_t> deadline, Wake wake);

    std::unique_ptr<Connection> connection_;
    std::unique_ptr<CaptureSource> source_;
    std::unique_ptr<FrameShaper> shaper_;
    int stopFd_ = -1;
    int frameReturnedFd_ = -1;
    std::string frameError_;  // why the last frame could not be made
    FramePool<Frame> pool_;
    // Pictures of another size than the frames' are grabbed here first.
    std::unique_ptr<ShmImage> scaledFrom_;
    std::atomic<bool> stopping_{false};
    dispatch::Semaphore firstGrabTried_;
    std::thread thread_;
};

}  // namespace kavlin::x11
