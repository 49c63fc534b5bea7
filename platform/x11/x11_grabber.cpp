#include "platform/x11/x11_grabber.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dispatch/dispatch.h"
#include "contracts/media/host_clock.h"

namespace kavlin::x11 {

namespace {

// How early a grab may come, and how late one may come without moving the
// next ones, as fractions of the interval: grabs are at least 5/8 of an
// interval apart.
constexpr int64_t kEarlyFraction = 8;
constexpr int64_t kForgivenFraction = 4;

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

Grabber::Grabber(std::unique_ptr<Connection> connection, std::unique_ptr<CaptureSource> source, FrameSettings settings,
                 FrameHandler handler)
    : connection_(std::move(connection)),
      source_(std::move(source)),
      settings_(settings),
      handler_(std::move(handler)),
      stopFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      frameReturnedFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      pool_(settings.poolSize, settings.width, settings.height, [fd = frameReturnedFd_] { signal(fd); }) {}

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

bool Grabber::start() {
    if (stopFd_ < 0 || frameReturnedFd_ < 0) return false;
    thread_ = dispatch::spawnThread("kavlin.x11.capture", [this] { run(); });
    firstGrabTried_.waitFor(kFirstGrabWait);
    return true;
}

void Grabber::signal(int fd) {
    uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// The rate is kept the way a network shaper keeps it: each grab moves the
// moment the next one is due one interval on. A grab may come a little
// before that moment, and a grab that comes a little late (the thread was
// not woken at once) does not push the next ones later. So a picture that
// changes at the frame rate is grabbed as each change arrives, whatever the
// phase between the two clocks and the jitter of wake-ups, while over any
// stretch of time there is at most one grab per interval.
void Grabber::run() {
    ::Display* display = connection_->display();
    const int64_t interval = std::max<int64_t>(settings_.intervalNanoseconds, 1);
    const int64_t early = interval / kEarlyFraction;
    const int64_t forgiven = interval / kForgivenFraction;
    int64_t due = monotonicNanoseconds();
    bool first = true;
    bool changed = true;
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
        if (!changed || now < due - early) {
            if (!wait(changed ? std::optional<int64_t>(due - early) : std::nullopt, Wake::OnInputOrDeadline)) return;
            continue;
        }
        std::shared_ptr<ImageBuffer> frame = pool_.acquire();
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
            due = std::max(grabbedAt - forgiven, due) + interval;
            if (const ShmImage* image = source_->grab()) {
                fill(*frame, *image);
                first = false;
                handler_(std::move(frame), grabbedAt);
            }
        }
        firstGrabTried.signal();
        // The requests of the grab may have read events off the connection:
        // the next turn looks at them before sleeping.
    }
}

void Grabber::fill(ImageBuffer& frame, const ShmImage& image) {
    if (!scaler_ || scaler_->sourceWidth() != image.width() || scaler_->sourceHeight() != image.height())
        scaler_.emplace(image.width(), image.height(), frame.width, frame.height);
    scaler_->scale(image.pixels(), image.stride(), frame.pixels.data(), frame.bytesPerRow);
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
