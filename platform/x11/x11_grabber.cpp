#include "platform/x11/x11_grabber.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dispatch/dispatch.h"
#include "recorder/media/platform/host_clock.h"

namespace kavlin::x11 {

namespace {

// How early a grab may come, and how late one may come without moving the
// next ones, as fractions of the interval: grabs are at least 5/8 of an
// interval apart.
constexpr int64_t kEarlyFraction = 8;
constexpr int64_t kForgivenFraction = 4;

}  // namespace

Grabber::Grabber(std::unique_ptr<Connection> connection, std::unique_ptr<CaptureSource> source,
                 FrameSettings settings, FrameHandler handler)
    : connection_(std::move(connection)),
      source_(std::move(source)),
      settings_(settings),
      handler_(std::move(handler)),
      pool_(settings.poolSize, settings.width, settings.height),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Grabber::~Grabber() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    if (wakeFd_ >= 0) close(wakeFd_);
    // The source's resources go before the connection they live on.
    source_.reset();
}

bool Grabber::start() {
    if (wakeFd_ < 0) return false;
    thread_ = dispatch::spawnThread("kavlin.x11.capture", [this] { run(); });
    return true;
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
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (source_->handleEvent(event)) changed = true;
        }
        // Without its X server the capture has nothing more to show: the
        // thread ends, the stream stays as it is until it is stopped.
        if (connection_->lost()) return;
        int64_t now = monotonicNanoseconds();
        if (changed && now >= due - early) {
            due = std::max(now - forgiven, due) + interval;
            // With every frame held by the consumer this grab is skipped; the
            // change stays noted for the next one.
            if (std::shared_ptr<ImageBuffer> frame = pool_.acquire()) {
                changed = false;
                if (source_->takeChanges() || first) {
                    int64_t grabbedAt = monotonicNanoseconds();
                    if (const ShmImage* image = source_->grab()) {
                        fill(*frame, *image);
                        first = false;
                        handler_(std::move(frame), grabbedAt);
                    }
                }
                // The requests of the grab may have read events off the
                // connection: look at them before sleeping.
                continue;
            }
        }
        if (!wait(changed ? std::optional<int64_t>(due - early) : std::nullopt)) return;
    }
}

void Grabber::fill(ImageBuffer& frame, const ShmImage& image) {
    if (!scaler_ || scaler_->sourceWidth() != image.width() || scaler_->sourceHeight() != image.height())
        scaler_.emplace(image.width(), image.height(), frame.width, frame.height);
    scaler_->scale(image.pixels(), image.stride(), frame.pixels.data(), frame.bytesPerRow);
}

bool Grabber::wait(std::optional<int64_t> deadline) {
    pollfd fds[2] = {{ConnectionNumber(connection_->display()), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    timespec timeout{};
    if (deadline) {
        int64_t left = std::max<int64_t>(*deadline - monotonicNanoseconds(), 0);
        timeout = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    }
    XFlush(connection_->display());
    if (ppoll(fds, 2, deadline ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) return false;
    return (fds[1].revents & POLLIN) == 0;
}

}  // namespace kavlin::x11
