#include "platform/portal/portal_input_platform.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "contracts/input/held_buttons.h"
#include "contracts/media/host_clock.h"
#include "dispatch/dispatch.h"
#include "platform/evdev/evdev_buttons.h"
#include "platform/portal/theme_cursor_match.h"

namespace kavlin::portal {

namespace {

// The theme images a stream bitmap is compared with; on an exact tie the
// first listed is taken, as the shape names break ties.
constexpr StandardCursor kStandardCursors[] = {
    StandardCursor::iBeam,
    StandardCursor::iBeamVertical,
    StandardCursor::pointingHand,
    StandardCursor::openHand,
    StandardCursor::closedHand,
    StandardCursor::crosshair,
    StandardCursor::resizeLeftRight,
    StandardCursor::resizeUpDown,
    StandardCursor::resizeLeft,
    StandardCursor::resizeRight,
    StandardCursor::resizeUp,
    StandardCursor::resizeDown,
    StandardCursor::operationNotAllowed,
    StandardCursor::contextualMenu,
    StandardCursor::dragCopy,
    StandardCursor::dragLink,
    StandardCursor::arrow,
};

bool isMotion(TapEventType type) {
    return type == TapEventType::mouseMoved || type == TapEventType::leftMouseDragged ||
           type == TapEventType::rightMouseDragged || type == TapEventType::otherMouseDragged;
}

bool isPress(TapEventType type) {
    return type == TapEventType::leftMouseDown || type == TapEventType::rightMouseDown ||
           type == TapEventType::otherMouseDown;
}

// A moment on CLOCK_MONOTONIC as the age of an event delivered now. A moment
// a minute or more ago is no moment of this clock (a compositor that stamps
// its events otherwise), and is taken as none.
double ageMsOf(int64_t nanoseconds) {
    double ageMs = static_cast<double>(monotonicNanoseconds() - nanoseconds) / 1e6;
    return ageMs >= 0 && ageMs < 60000 ? ageMs : 0;
}

// The stream's cursor bitmap, shown to the shape comparison as the theme
// image it depicts, so that the same shape gets the same name whoever drew
// it; a bitmap that depicts none is given as it is, in points. The standard
// cursors are the theme's, read from its files, so that no X display is
// needed to name the compositor's.
class PortalCursorService final : public CursorService {
public:
    PortalCursorService(std::shared_ptr<PortalPointer> pointer, std::shared_ptr<CursorService> x11,
                        std::shared_ptr<CursorService> theme)
        : pointer_(std::move(pointer)), x11_(std::move(x11)), themeCursors_(std::move(theme)) {}

    std::optional<CursorImage> standardCursor(StandardCursor kind) override {
        return themeCursors_->standardCursor(kind);
    }

    std::optional<CursorImage> currentSystemCursor() override {
        std::shared_ptr<const PointerShape> shape = pointer_->shape();
        if (!shape) return x11_->currentSystemCursor();
        std::lock_guard lock(mutex_);
        if (shape != lastShape_) {
            lastShape_ = shape;
            lastImage_ = depicted(*shape);
        }
        return lastImage_;
    }

private:
    CursorImage depicted(const PointerShape& shape) {
        if (!themeLoaded_) {
            for (StandardCursor kind : kStandardCursors) theme_.push_back(themeCursors_->standardCursor(kind));
            themeLoaded_ = true;
        }
        if (std::optional<size_t> found = findThemeImage(shape.bitmap, theme_)) return *theme_[*found];
        const pipewire::CursorBitmap& bitmap = shape.bitmap;
        return CursorImage{bitmap.width / shape.scale, bitmap.height / shape.scale, bitmap.hotSpotX / shape.scale,
                           bitmap.hotSpotY / shape.scale, bitmap.argb};
    }

    const std::shared_ptr<PortalPointer> pointer_;
    const std::shared_ptr<CursorService> x11_;
    const std::shared_ptr<CursorService> themeCursors_;
    std::mutex mutex_;
    bool themeLoaded_ = false;
    std::vector<std::optional<CursorImage>> theme_;
    std::shared_ptr<const PointerShape> lastShape_;
    CursorImage lastImage_;
};

class PortalPointerLocation final : public PointerLocation {
public:
    PortalPointerLocation(std::shared_ptr<PortalPointer> pointer, std::shared_ptr<PointerLocation> x11)
        : pointer_(std::move(pointer)), x11_(std::move(x11)) {}

    std::optional<Point> currentLocation() override {
        if (std::optional<Point> location = pointer_->location()) return location;
        return x11_->currentLocation();
    }

private:
    const std::shared_ptr<PortalPointer> pointer_;
    const std::shared_ptr<PointerLocation> x11_;
};

// The X11 tap for the buttons, with the stream's positions as motion in
// place of X11's once the stream has shown the pointer. The stream's
// positions come on PipeWire's data thread, which must not wait for the
// recording: they reach the tap through a queue of their own. Every source
// (X11's tap, run on a thread of its own, the stream, the input devices, the
// compositor) hands its events to the servicing thread, which alone calls
// the callback, in the order they were handed over. Without X11's tap (a
// session without Xwayland) the tap gives the stream's positions alone.
class PortalEventTap final : public EventTap, public std::enable_shared_from_this<PortalEventTap> {
public:
    PortalEventTap(std::shared_ptr<PortalPointer> pointer, std::shared_ptr<PointerLocation> x11Pointer,
                   TapEventMask mask, Callback callback)
        : pointer_(std::move(pointer)),
          x11Pointer_(std::move(x11Pointer)),
          mask_(mask),
          callback_(std::move(callback)),
          moves_(dispatch::SerialQueue::create("kavlin.portal.pointer")) {}
    // The button reader's, the compositor watch's and X11's threads end
    // before anything they use goes; devices of a tap never enabled are
    // closed.
    ~PortalEventTap() override {
        buttons_.reset();
        compositor_.reset();
        endX11();
        for (int fd : buttonDevices_) close(fd);
    }

    void setInner(std::shared_ptr<EventTap> inner) { inner_ = std::move(inner); }

    void enable() override {
        {
            // A tap invalidated before it got here listens to nothing.
            std::lock_guard lock(deliveryLock_);
            enabled_ = true;
            if (!invalidated_ && (mask_ & (TapEventMask{1} << static_cast<uint32_t>(TapEventType::mouseMoved))))
                pointer_->setMoveListener([tap = weak_from_this(), queue = moves_](Point location, int64_t at) {
                    queue->async([tap, location, at] {
                        // Timed by the stream's stamp, so that the sample
                        // goes with the picture that shows it.
                        if (auto self = tap.lock())
                            self->deliver(TapEvent{TapEventType::mouseMoved, location, kLeftButton, 0}, false, at);
                    });
                });
            if (!invalidated_ && !buttonDevices_.empty())
                buttons_ = std::make_unique<evdev::ButtonReader>(
                    std::move(buttonDevices_),
                    [this](const evdev::ButtonChange& change) { fromButtonDevice(change); });
        }
        if (!inner_) return;
        // X11 listens once this returns, as the other sources do.
        auto enabled = std::make_shared<dispatch::Semaphore>(0);
        {
            std::lock_guard lock(deliveryLock_);
            if (invalidated_) return;
            x11Thread_ = dispatch::spawnThread("kavlin.portal.x11", [inner = inner_, enabled] {
                inner->enable();
                enabled->signal();
                inner->run();
            });
        }
        enabled->waitFor(std::chrono::seconds(2));
    }

    void run() override {
        std::unique_lock lock(deliveryLock_);
        for (;;) {
            changed_.wait(lock, [this] { return invalidated_ || !pending_.empty(); });
            if (invalidated_) return;
            Pending next = std::move(pending_.front());
            pending_.pop_front();
            // However long it waited here, the event keeps its moment.
            next.event.ageMs = std::max<double>(0, static_cast<double>(monotonicNanoseconds() - next.happenedAt) / 1e6);
            // Under the lock: invalidate() waits for a callback running.
            callback_(next.event);
        }
    }

    void invalidate() override {
        std::unique_ptr<evdev::ButtonReader> buttons;
        std::unique_ptr<compositor_clicks::Watch> compositor;
        {
            // Once this is taken no callback runs, and none follows.
            std::lock_guard lock(deliveryLock_);
            if (invalidated_) return;
            invalidated_ = true;
            buttons = std::move(buttons_);
            compositor = std::move(compositor_);
        }
        // Their threads may wait for the lock, to find the tap invalidated.
        buttons.reset();
        compositor.reset();
        changed_.notify_all();
        pointer_->setMoveListener(nullptr);
        endX11();
    }

    // No Wayland compositor tells a program of its session of the presses
    // over its own windows (GNOME's AT-SPI mouse events and X11's raw input
    // through Xwayland stay silent there); only a part inside it can.
    std::optional<std::string> unseenPresses() const override {
        if (readsButtonDevices_ || watchesCompositor_) return std::nullopt;
        if (inner_)
            return "Mouse presses are recorded only over X clients (through Xwayland): " +
                   (howToTurnOnClicks_ ? "to record them over every window, " + *howToTurnOnClicks_
                                       : std::string("this Wayland session tells no program of the presses over its "
                                                     "own windows"));
        return "No mouse presses are recorded: " +
               (howToTurnOnClicks_ ? "to record them, " + *howToTurnOnClicks_
                                   : std::string("this Wayland session tells no program of them, and it has no "
                                                 "Xwayland whose X clients' presses could be seen"));
    }

    // From the X11 tap, on the servicing thread.
    void fromX11(const TapEvent& event) {
        std::optional<Point> streamLocation = pointer_->location();
        if (isMotion(event.type) && streamLocation) return;
        if (!isMotion(event.type) && (readsButtonDevices_ || watchesCompositor_)) return;
        // X11 places a press on the whole screen; a window's stream knows
        // only where the pointer is on the window, which is where the press
        // is placed then.
        if (streamLocation && pointer_->windowRelative()) {
            TapEvent placed = event;
            placed.location = *streamLocation;
            deliver(placed);
            return;
        }
        deliver(event);
    }

    // Input devices to read the buttons from, which see the presses over
    // every window: X11's presses are then left out. Set before the tap is
    // handed out.
    void readButtonDevices(std::vector<int> devices) {
        readsButtonDevices_ = !devices.empty();
        buttonDevices_ = std::move(devices);
    }

    // The compositor's own presses, which it tells of every window: X11's
    // and the input devices' are left out. Set before the tap is handed out.
    void watchCompositor(compositor_clicks::Answer answer) {
        watchesCompositor_ = answer.watch != nullptr;
        compositor_ = std::move(answer.watch);
        howToTurnOnClicks_ = std::move(answer.howToTurnOn);
    }
    bool watchesCompositor() const { return watchesCompositor_; }

    // On the compositor watch's thread: the press at its own place, except
    // in a window's stream, which knows where the pointer is on the window,
    // as an X11 press is placed then.
    void fromCompositor(const compositor_clicks::ButtonChange& change) {
        Point location = change.location;
        if (pointer_->windowRelative())
            if (std::optional<Point> onWindow = pointer_->locationAt(change.microseconds * 1000)) location = *onWindow;
        deliver(TapEvent{buttonType(change.button, change.pressed), location, change.button, 0}, true,
                change.microseconds * 1000);
    }

private:
    // On the button reader's thread: the press is placed where the pointer
    // was last seen, as the stream (else X11) showed it.
    void fromButtonDevice(const evdev::ButtonChange& change) {
        std::optional<Point> location = pointer_->location();
        if (!location) location = x11Pointer_->currentLocation();
        if (!location) return;
        double ageMs = std::max<double>(0, static_cast<double>(monotonicNanoseconds() - change.nanoseconds) / 1e6);
        deliver(TapEvent{buttonType(change.button, change.pressed), *location, change.button, ageMs});
    }

    // Hands an event to the servicing thread. Where the presses are the
    // tap's own (the compositor's or the input devices'), a movement with a
    // button held is the dragged type of that button, left first, then
    // right, then the lowest other; X11 types its own. `onceEnabled`: a
    // source that runs before the tap is enabled. `happenedAt`
    // (CLOCK_MONOTONIC nanoseconds) is the event's moment, else it is the
    // event's age ago.
    void deliver(const TapEvent& event, bool onceEnabled = false, std::optional<int64_t> happenedAt = std::nullopt) {
        std::lock_guard lock(deliveryLock_);
        if (invalidated_ || (onceEnabled && !enabled_)) return;
        double ageMs = happenedAt ? ageMsOf(*happenedAt) : event.ageMs;
        pending_.push_back(Pending{event, monotonicNanoseconds() - static_cast<int64_t>(ageMs * 1e6)});
        changed_.notify_all();
        if (!readsButtonDevices_ && !watchesCompositor_) return;
        TapEvent& queued = pending_.back().event;
        if (isMotion(event.type))
            held_.typeMotion(queued);
        else
            held_.change(event.buttonNumber, isPress(event.type));
    }

    // X11's tap stops, and its thread ends, unless this is that thread (the
    // last reference to this tap let go from X11's callback).
    void endX11() {
        std::thread x11;
        {
            std::lock_guard lock(deliveryLock_);
            x11.swap(x11Thread_);
        }
        if (inner_) inner_->invalidate();
        if (!x11.joinable()) return;
        if (x11.get_id() == std::this_thread::get_id())
            x11.detach();
        else
            x11.join();
    }

    const std::shared_ptr<PortalPointer> pointer_;
    const std::shared_ptr<PointerLocation> x11Pointer_;
    const TapEventMask mask_;
    const Callback callback_;
    const std::shared_ptr<dispatch::SerialQueue> moves_;
    std::shared_ptr<EventTap> inner_;
    bool readsButtonDevices_ = false;
    std::vector<int> buttonDevices_;
    bool watchesCompositor_ = false;
    std::optional<std::string> howToTurnOnClicks_;
    // Under deliveryLock_.
    std::unique_ptr<evdev::ButtonReader> buttons_;
    std::unique_ptr<compositor_clicks::Watch> compositor_;
    bool enabled_ = false;
    // The buttons held, where the presses are the tap's own.
    HeldButtons held_;
    // An event handed over, with its moment on CLOCK_MONOTONIC.
    struct Pending {
        TapEvent event;
        int64_t happenedAt = 0;
    };
    std::deque<Pending> pending_;
    std::mutex deliveryLock_;
    std::condition_variable changed_;
    bool invalidated_ = false;
    // Under deliveryLock_.
    std::thread x11Thread_;
};

class PortalEventTapService final : public EventTapService {
public:
    PortalEventTapService(std::shared_ptr<PortalPointer> pointer, const InputPlatform& x11,
                          ButtonDevices buttonDevices, CompositorPresses compositorPresses)
        : pointer_(std::move(pointer)),
          x11_(x11.taps),
          x11Pointer_(x11.pointer),
          buttonDevices_(std::move(buttonDevices)),
          compositorPresses_(std::move(compositorPresses)) {}

    // Where X11 refuses its tap (no Xwayland) the tap follows the stream's
    // positions alone and says that it sees no presses.
    std::shared_ptr<EventTap> createListenOnlyTap(TapEventMask mask, EventTap::Callback callback) override {
        auto tap = std::make_shared<PortalEventTap>(pointer_, x11Pointer_, mask, std::move(callback));
        // Asked as the tap is made, so that it can say at once which presses
        // it sees. One source only: each of them sees the same presses.
        if (compositorPresses_)
            tap->watchCompositor(compositorPresses_(
                [weak = std::weak_ptr<PortalEventTap>(tap)](const compositor_clicks::ButtonChange& change) {
                    if (auto self = weak.lock()) self->fromCompositor(change);
                }));
        if (buttonDevices_ && !tap->watchesCompositor()) tap->readButtonDevices(buttonDevices_());
        // The X11 tap lives inside this one, so it calls back through a weak
        // reference.
        tap->setInner(
            x11_->createListenOnlyTap(mask, [weak = std::weak_ptr<PortalEventTap>(tap)](const TapEvent& event) {
                if (auto self = weak.lock()) self->fromX11(event);
            }));
        return tap;
    }

private:
    const std::shared_ptr<PortalPointer> pointer_;
    const std::shared_ptr<EventTapService> x11_;
    const std::shared_ptr<PointerLocation> x11Pointer_;
    const ButtonDevices buttonDevices_;
    const CompositorPresses compositorPresses_;
};

}  // namespace

InputPlatform makePortalInputPlatform(std::shared_ptr<PortalPointer> pointer, const InputPlatform& x11,
                                      std::shared_ptr<CursorService> theme, ButtonDevices buttonDevices,
                                      CompositorPresses compositorPresses) {
    return InputPlatform{std::make_shared<PortalEventTapService>(pointer, x11, std::move(buttonDevices),
                                                                 std::move(compositorPresses)),
                         std::make_shared<PortalCursorService>(pointer, x11.cursors, std::move(theme)),
                         std::make_shared<PortalPointerLocation>(pointer, x11.pointer)};
}

}  // namespace kavlin::portal
