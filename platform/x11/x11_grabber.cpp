#include "platform/x11/x11_grabber.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/process_output.h"
#include "dispatch/dispatch.h"
#include "contracts/media/host_clock.h"

namespace kavlin::x11 {

namespace {

// A first grab takes milliseconds; an X server that does not answer in this
// time must not hold up the start for ever.
constexpr auto kFirstGrabWait = std::chrono::seconds(2);

// Signals once, at the first call or when it goes out of scope.
class SignalOnce {
public:
    explicit SignalOnce(dispatch::Semaphore& semaphore) : semaphore_(semaphore) {}
    ~SignalOnce() { signal(); }
    void signal() {
        if (!done_) semaphore_.signal();
        done_ = true;
    }

private:
    dispatch::Semaphore& semaphore_;
    bool done_ = false;
};

}  // namespace

Grabber::Grabber(std::unique_ptr<Connection> connection, std::unique_ptr<CaptureSource> source,
                 std::unique_ptr<FrameShaper> shaper)
    : connection_(std::move(connection)),
      source_(std::move(source)),
      shaper_(std::move(shaper)),
      stopFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      frameReturnedFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      pool_(shaper_->shape().poolSize, [this] { return makeFrame(); }, [fd = frameReturnedFd_] { signal(fd); }) {}

Grabber::~Grabber() {
    if (thread_.joinable()) {
        stopping_ = true;
        signal(stopFd_);
        thread_.join();
    }
    // The pool outlives this object while the consumer holds frames: it
    // must no longer signal the descriptor closed below.
    pool_.stopSignalling();
    if (stopFd_ >= 0) close(stopFd_);
    if (frameReturnedFd_ >= 0) close(frameReturnedFd_);
    // The source's resources go before the connection they live on.
    source_.reset();
}

std::optional<std::string> Grabber::start() {
    if (stopFd_ < 0 || frameReturnedFd_ < 0) return "Cannot start the capture thread: no event descriptor";
    // The first frame is made here, so that a server without shared memory
    // fails the start; it waits in the pool for the first grab.
    if (!pool_.acquire()) return frameError_;
    thread_ = dispatch::spawnThread("kavlin.x11.capture", [this] { run(); });
    firstGrabTried_.waitFor(kFirstGrabWait);
    return std::nullopt;
}

std::unique_ptr<Grabber::Frame> Grabber::makeFrame() {
    ::Display* display = connection_->display();
    int screen = DefaultScreen(display);
    const FrameShape& shape = shaper_->shape();
    auto image = ShmImage::create(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                  shape.width, shape.height, frameError_);
    if (!image) return nullptr;
    auto frame = std::make_unique<Frame>();
    frame->picture.width = shape.width;
    frame->picture.height = shape.height;
    frame->picture.bytesPerRow = image->stride();
    frame->picture.mapped = {image->pixels(), static_cast<size_t>(image->stride()) * shape.height};
    frame->image = std::move(image);
    return frame;
}

void Grabber::signal(int fd) {
    uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Grabber::run() {
    ::Display* display = connection_->display();
    bool first = true;
    bool changed = true;
    int64_t nextLook = 0;
    SignalOnce firstGrabTried(firstGrabTried_);
    // Grabs slower than the interval never leave the loop for a wait: the
    // stop is looked at on every turn.
    while (!stopping_) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (source_->handleEvent(event)) changed = true;
        }
        // Without its X server the capture has nothing more to show: the
        // thread ends, the stream stays as it is until it is stopped.
        if (connection_->lost()) return;
        int64_t now = monotonicNanoseconds();
        std::optional<int64_t> lookInterval = source_->lookInterval();
        if (lookInterval && now >= nextLook) {
            source_->look();
            nextLook = now + *lookInterval;
        }
        // Nor without the monitor it records; the person is told once. A
        // server that died while the source looked took every monitor with
        // it, which is no monitor going away.
        if (std::optional<std::string> why = source_->gone()) {
            if (!connection_->lost()) sayOnStandardError(*why);
            return;
        }
        if (!changed || now < shaper_->nextDue()) {
            std::optional<int64_t> deadline;
            if (changed) deadline = shaper_->nextDue();
            if (lookInterval) deadline = std::min(deadline.value_or(nextLook), nextLook);
            if (!wait(deadline, Wake::OnInputOrDeadline)) return;
            continue;
        }
        std::shared_ptr<Frame> frame = pool_.acquire();
        if (!frame) {
            // Every frame is held by the consumer: the change stays noted and
            // the grab waits for a frame to come back.
            if (!wait(std::nullopt, Wake::OnInputOrReturnedFrame)) return;
            continue;
        }
        changed = false;
        if (source_->takeChanges() || first) {
            // The next grab is due from this one's own moment, so that grabs
            // keep their spacing even when the thread was held up just now.
            int64_t grabbedAt = monotonicNanoseconds();
            if (grab(*frame)) {
                first = false;
                // The picture handed on keeps its whole frame out of the pool.
                shaper_->deliver(std::shared_ptr<const ImageBuffer>(frame, &frame->picture), grabbedAt);
            }
        }
        firstGrabTried.signal();
        // The requests of the grab may have read events off the connection:
        // the next turn looks at them before sleeping.
    }
}

bool Grabber::grab(Frame& frame) {
    std::optional<PictureFormat> format = source_->picture();
    if (!format) return false;
    if (shaper_->fitsAsItIs(format->width, format->height) && format->depth == frame.image->depth())
        return source_->grab(*frame.image);
    if (!scaledFrom_ || scaledFrom_->width() != format->width || scaledFrom_->height() != format->height ||
        scaledFrom_->depth() != format->depth) {
        if (scaledFrom_) scaledFrom_->detach();
        std::string error;
        scaledFrom_ = ShmImage::create(connection_->display(), format->visual, format->depth, format->width,
                                       format->height, error);
        if (!scaledFrom_) return false;
    }
    if (!source_->grab(*scaledFrom_)) return false;
    shaper_->fit(scaledFrom_->pixels(), scaledFrom_->stride(), format->width, format->height, frame.picture);
    return true;
}

bool Grabber::wait(std::optional<int64_t> deadline, Wake wake) {
    ::Display* display = connection_->display();
    // Flushing also reads whatever has arrived into Xlib's queue, where poll
    // cannot see it: sleeping then would miss that change for good (the
    // server reports damage once until it is taken). So flush and read
    // first, and sleep only on an empty queue; after that nothing touches
    // the connection until poll returns.
    if (XPending(display) > 0) return !stopping_;
    pollfd fds[3] = {{ConnectionNumber(display), POLLIN, 0}, {stopFd_, POLLIN, 0}, {frameReturnedFd_, POLLIN, 0}};
    nfds_t count = wake == Wake::OnInputOrReturnedFrame ? 3 : 2;
    timespec timeout{};
    if (deadline) {
        int64_t left = std::max<int64_t>(*deadline - monotonicNanoseconds(), 0);
        timeout = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    }
    if (ppoll(fds, count, deadline ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) return false;
    if (fds[2].revents & POLLIN) {
        uint64_t returned;
        while (read(frameReturnedFd_, &returned, sizeof returned) < 0 && errno == EINTR) {
        }
    }
    return (fds[1].revents & POLLIN) == 0;
}

}  // namespace kavlin::x11
