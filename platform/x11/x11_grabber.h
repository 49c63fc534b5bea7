// The capture thread of one stream: it waits on its X connection for change,
// grabs at most once per frame interval, fills a frame from the pool (scaled
// to the frame size) and hands it on with the CLOCK_MONOTONIC moment of the
// grab. The first grab after the start needs no change, and the start returns
// once it was tried. Once its X server is gone it delivers nothing more.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/dispatch/semaphore.h"
#include "platform/x11/bgra_scaler.h"
#include "platform/x11/frame_pool.h"
#include "platform/x11/x11_capture_source.h"
#include "platform/x11/x11_connection.h"

namespace kavlin::x11 {

struct FrameSettings {
    int width = 0;
    int height = 0;
    int64_t intervalNanoseconds = 0;
    int poolSize = 1;
};

using FrameHandler = std::function<void(std::shared_ptr<const ImageBuffer> frame, int64_t grabNanoseconds)>;

class Grabber {
public:
    // The source's X resources live on `connection`; both become the
    // capture thread's.
    Grabber(std::unique_ptr<Connection> connection, std::unique_ptr<CaptureSource> source, FrameSettings settings,
            FrameHandler handler);
    // Stops the thread and waits for it.
    ~Grabber();
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    // False when the thread cannot be given its wake-up descriptor. Returns
    // once the first picture was handed on (or could not be grabbed), so that
    // a started capture always has shown what was on the screen.
    bool start();

private:
    enum class Wake { OnInputOrDeadline, OnInputOrReturnedFrame };

    static void signal(int eventFd);
    void run();
    void fill(ImageBuffer& frame, const ShmImage& image);
    // Sleeps until the connection has input, the deadline (if any) passes,
    // a frame comes back to the pool (when asked) or the stop is asked;
    // false when stopping.
    bool wait(std::optional<int64_t> deadline, Wake wake);

    std::unique_ptr<Connection> connection_;
    std::unique_ptr<CaptureSource> source_;
    FrameSettings settings_;
    FrameHandler handler_;
    int stopFd_ = -1;
    int frameReturnedFd_ = -1;
    FramePool pool_;
    std::optional<BgraScaler> scaler_;
    std::atomic<bool> stopping_{false};
    dispatch::Semaphore firstGrabTried_;
    std::thread thread_;
};

}  // namespace kavlin::x11
