#include "platform/portal/portal_input_platform.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "contracts/media/host_clock.h"
#include "platform/dispatch/dispatch.h"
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
// recording: they reach the callback through a queue of their own, one at a
// time with the X11 tap's events. Without X11's tap (a session without
// Xwayland) the tap gives the stream's positions alone.
class PortalEventTap final : public EventTap, public std::enable_shared_from_this<PortalEventTap> {
public:
    PortalEventTap(std::shared_ptr<PortalPointer> pointer, std::shared_ptr<PointerLocation> x11Pointer,
                   TapEventMask mask, Callback callback)
        : pointer_(std::move(pointer)),
          x11Pointer_(std::move(x11Pointer)),
          mask_(mask),
          callback_(std::move(callback)),
          moves_(dispatch::SerialQueue::create("kavlin.portal.pointer")) {}
    // The button reader's thread ends before anything it uses goes; devices
    // of a tap never enabled are closed.
    ~PortalEventTap() override {
        buttons_.reset();
        for (int fd : buttonDevices_) close(fd);
    }

    void setInner(std::shared_ptr<EventTap> inner) { inner_ = std::move(inner); }

    void enable() override {
        {
            // A tap invalidated before it got here listens to nothing.
            std::lock_guard lock(deliveryLock_);
            if (!invalidated_ && (mask_ & (TapEventMask{1} << static_cast<uint32_t>(TapEventType::mouseMoved))))
                pointer_->setMoveListener([tap = weak_from_this(), queue = moves_](Point location) {
                    queue->async([tap, location] {
                        if (auto self = tap.lock())
                            self->deliver(TapEvent{TapEventType::mouseMoved, location, kLeftButton, 0});
                    });
                });
            if (!invalidated_ && !buttonDevices_.empty())
                buttons_ = std::make_unique<evdev::ButtonReader>(
                    std::move(buttonDevices_),
                    [this](const evdev::ButtonChange& change) { fromButtonDevice(change); });
        }
        if (inner_) inner_->enable();
    }

    void run() override {
        if (inner_) {
            inner_->run();
            return;
        }
        std::unique_lock lock(deliveryLock_);
        invalidatedChanged_.wait(lock, [this] { return invalidated_; });
    }

    void invalidate() override {
        std::unique_ptr<evdev::ButtonReader> buttons;
        {
            // Once this is taken no callback runs, and none follows.
            std::lock_guard lock(deliveryLock_);
            if (invalidated_) return;
            invalidated_ = true;
            buttons = std::move(buttons_);
        }
        // Its thread may wait for the lock, to find the tap invalidated.
        buttons.reset();
        invalidatedChanged_.notify_all();
        pointer_->setMoveListener(nullptr);
        if (inner_) inner_->invalidate();
    }

    // No Wayland compositor tells a program of its session of the presses
    // over its own windows (GNOME's AT-SPI mouse events and X11's raw input
    // through Xwayland stay silent there).
    std::optional<std::string> unseenPresses() const override {
        if (readsButtonDevices_) return std::nullopt;
        if (inner_)
            return "Mouse presses are recorded only over X clients (through Xwayland): this Wayland session tells no "
                   "program of the presses over its own windows";
        return "No mouse presses are recorded: this Wayland session tells no program of them, and it has no "
               "Xwayland whose X clients' presses could be seen";
    }

    // From the X11 tap, on the servicing thread.
    void fromX11(const TapEvent& event) {
        std::optional<Point> streamLocation = pointer_->location();
        if (isMotion(event.type) && streamLocation) return;
        if (!isMotion(event.type) && readsButtonDevices_) return;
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

private:
    // On the button reader's thread: the press is placed where the pointer
    // was last seen, as the stream (else X11) showed it.
    void fromButtonDevice(const evdev::ButtonChange& change) {
        std::optional<Point> location = pointer_->location();
        if (!location) location = x11Pointer_->currentLocation();
        if (!location) return;
        static constexpr TapEventType kTypes[3][2] = {{TapEventType::leftMouseUp, TapEventType::leftMouseDown},
                                                      {TapEventType::rightMouseUp, TapEventType::rightMouseDown},
                                                      {TapEventType::otherMouseUp, TapEventType::otherMouseDown}};
        double ageMs = std::max<double>(0, static_cast<double>(monotonicNanoseconds() - change.nanoseconds) / 1e6);
        deliver(TapEvent{kTypes[change.button][change.pressed ? 1 : 0], *location, change.button, ageMs});
    }

    void deliver(const TapEvent& event) {
        std::lock_guard lock(deliveryLock_);
        if (!invalidated_) callback_(event);
    }

    const std::shared_ptr<PortalPointer> pointer_;
    const std::shared_ptr<PointerLocation> x11Pointer_;
    const TapEventMask mask_;
    const Callback callback_;
    const std::shared_ptr<dispatch::SerialQueue> moves_;
    std::shared_ptr<EventTap> inner_;
    bool readsButtonDevices_ = false;
    std::vector<int> buttonDevices_;
    // Under deliveryLock_.
    std::unique_ptr<evdev::ButtonReader> buttons_;
    std::mutex deliveryLock_;
    std::condition_variable invalidatedChanged_;
    bool invalidated_ = false;
};

class PortalEventTapService final : public EventTapService {
public:
    PortalEventTapService(std::shared_ptr<PortalPointer> pointer, const InputPlatform& x11,
                          ButtonDevices buttonDevices)
        : pointer_(std::move(pointer)),
          x11_(x11.taps),
          x11Pointer_(x11.pointer),
          buttonDevices_(std::move(buttonDevices)) {}

    // Where X11 refuses its tap (no Xwayland) the tap follows the stream's
    // positions alone and says that it sees no presses.
    std::shared_ptr<EventTap> createListenOnlyTap(TapEventMask mask, EventTap::Callback callback) override {
        auto tap = std::make_shared<PortalEventTap>(pointer_, x11Pointer_, mask, std::move(callback));
        if (buttonDevices_) tap->readButtonDevices(buttonDevices_());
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
};

}  // namespace

InputPlatform makePortalInputPlatform(std::shared_ptr<PortalPointer> pointer, const InputPlatform& x11,
                                      std::shared_ptr<CursorService> theme, ButtonDevices buttonDevices) {
    return InputPlatform{std::make_shared<PortalEventTapService>(pointer, x11, std::move(buttonDevices)),
                         std::make_shared<PortalCursorService>(pointer, x11.cursors, std::move(theme)),
                         std::make_shared<PortalPointerLocation>(pointer, x11.pointer)};
}

}  // namespace kavlin::portal
