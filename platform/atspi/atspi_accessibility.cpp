#include "platform/atspi/atspi_accessibility.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <dbus/dbus.h>

#include "platform/atspi/accessibility_bus.h"
#include "platform/atspi/atspi_role_names.h"
#include "platform/atspi/atspi_tree_search.h"
#include "platform/atspi/desktop_processes.h"

namespace kavlin {

namespace {

// libatspi's own default, in force until the system-wide element gets a
// time-out.
constexpr int unsetTimeoutMs = 800;
// Bounds on walks through trees that a broken application could make
// endless.
constexpr int deepestHitTest = 64;
constexpr int highestWindowSearch = 64;
constexpr int childrenSearchedAtPoint = 256;
// How long one request waits, in all, for applications that are slow to
// answer their first call: one that has just started may take a few tenths
// of a second while a frozen one never answers. Within the two seconds a
// request may last when an application is frozen.
constexpr int coldApplicationPatienceMs = 1000;

// Warnings of unresponsive applications are expected and left out; a
// critical or an error is a fault of this program or of the libraries and
// goes to standard error as GLib writes it.
GLogWriterOutput writeSeriousLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        return g_log_writer_standard_streams(level, fields, count, data);
    return G_LOG_WRITER_HANDLED;
}

bool contains(const Rect& bounds, float x, float y) {
    return x >= bounds.x && x < bounds.x + bounds.width && y >= bounds.y && y < bounds.y + bounds.height;
}

// Whether an element's extents hold a point. In window coordinates the
// extents are read and compared: GTK 4.18's own answer is false almost
// everywhere.
bool holds(AtspiComponent* component, int x, int y, AtspiCoordType coordinates) {
    GErrorSlot error;
    if (coordinates != ATSPI_COORD_TYPE_WINDOW) {
        return atspi_component_contains(component, x, y, coordinates, error.place());
    }
    GMemoryRef<AtspiRect> extents(atspi_component_get_extents(component, coordinates, error.place()));
    return extents && x >= extents->x && x < extents->x + extents->width && y >= extents->y &&
           y < extents->y + extents->height;
}

int millisecondsOf(float seconds) { return static_cast<int>(std::lround(seconds * 1000.0f)); }

// ATSPI_ROLE_INVALID also when the element does not answer.
AtspiRole roleOfElement(AtspiAccessible* accessible) {
    GErrorSlot error;
    return atspi_accessible_get_role(accessible, error.place());
}

// The role of an element's parent; ATSPI_ROLE_INVALID when it has none or
// does not answer.
AtspiRole parentRole(AtspiAccessible* accessible) {
    GErrorSlot error;
    GObjectRef<AtspiAccessible> parent(atspi_accessible_get_parent(accessible, error.place()));
    return parent ? roleOfElement(parent.get()) : ATSPI_ROLE_INVALID;
}

}  // namespace

struct AtspiAccessibility::Handle : AccessibleElement {
    enum class Kind { systemWide, application, accessible };

    Kind kind = Kind::accessible;
    int32_t processID = 0;                   // of an application element
    GObjectRef<AtspiAccessible> accessible;  // of an accessible element
    std::optional<int> timeoutMs;
    // Read once: a role does not change within one request, and a role that
    // cannot be read makes the element unreadable, since it might belong to
    // a password field.
    std::optional<std::string> role;
    bool unreadable = false;
};

AtspiAccessibility::AtspiAccessibility(WindowServer& windowServer, int32_t shellProcess)
    : windowServer_(windowServer),
      shellProcess_(shellProcess),
      defaultTimeoutMs_(unsetTimeoutMs),
      patienceLeftMs_(coldApplicationPatienceMs) {
    // libatspi reports unresponsive applications as GLib warnings, which
    // this program's standard error leaves out.
    static const bool silenced = (g_log_set_writer_func(writeSeriousLog, nullptr, nullptr), true);
    (void)silenced;
}

bool AtspiAccessibility::isProcessTrusted() {
    if (trusted_) {
        return true;
    }
    AccessibilityBus bus = joinAccessibilityBus();
    session_ = std::move(bus.session);
    trusted_ = bus.joined;
    return trusted_;
}

Element AtspiAccessibility::systemWide() {
    auto handle = std::make_shared<Handle>();
    handle->kind = Handle::Kind::systemWide;
    return handle;
}

Element AtspiAccessibility::application(int32_t processID) {
    auto handle = std::make_shared<Handle>();
    handle->kind = Handle::Kind::application;
    handle->processID = processID;
    return handle;
}

AtspiAccessibility::Handle* AtspiAccessibility::handleOf(const Element& element) {
    return dynamic_cast<Handle*>(element.get());
}

Element AtspiAccessibility::wrap(AtspiAccessible* accessible) {
    auto handle = std::make_shared<Handle>();
    handle->accessible.reset(accessible);
    return handle;
}

void AtspiAccessibility::setMessagingTimeout(const Element& element, float seconds) {
    Handle* handle = handleOf(element);
    if (!handle) {
        return;
    }
    handle->timeoutMs = millisecondsOf(seconds);
    if (handle->kind == Handle::Kind::systemWide) {
        defaultTimeoutMs_ = *handle->timeoutMs;
    }
}

void AtspiAccessibility::bound(std::optional<int> timeoutMs) {
    // Set every time: the window server may read the accessibility bus
    // with a time-out of its own in between. No start-up grace: an
    // application that hangs right after its start would otherwise hold
    // every call for 15 seconds.
    appliedTimeoutMs_ = timeoutMs.value_or(defaultTimeoutMs_);
    atspi_set_timeout(appliedTimeoutMs_, 0);
}

AtspiAccessible* AtspiAccessibility::applicationOf(int32_t processID) {
    if (!trusted_ || processID <= 0) {
        return nullptr;
    }
    if (const auto known = applications_.find(processID); known != applications_.end()) {
        return known->second.get();
    }
    GObjectRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        return nullptr;
    }
    GErrorSlot countError;
    const int count = atspi_accessible_get_child_count(desktop.get(), countError.place());
    AtspiAccessible* found = nullptr;
    for (int i = 0; i < count && !found; ++i) {
        GErrorSlot childError;
        GObjectRef<AtspiAccessible> application(
            atspi_accessible_get_child_at_index(desktop.get(), i, childError.place()));
        if (!application) {
            continue;
        }
        // The process id comes from the bus, not from the application: a
        // frozen application does not hold this search up.
        GErrorSlot pidError;
        const auto pid = static_cast<int32_t>(atspi_accessible_get_process_id(application.get(), pidError.place()));
        if (pidError.failed() || pid != processID) {
            continue;
        }
        found = application.get();
        applications_.emplace(pid, std::move(application));
    }
    return found;
}

AtspiAccessible* AtspiAccessibility::topLevelAt(AtspiAccessible* application, const WindowInfo& window, int x, int y,
                                                AtspiCoordType coordinates) {
    GErrorSlot countError;
    const int count = atspi_accessible_get_child_count(application, countError.place());
    if (countError.failed()) {
        return nullptr;
    }
    // Several top-levels may hold the point; the one named like the X window
    // is that window, else the first that holds it.
    GObjectRef<AtspiAccessible> firstHolding;
    for (int i = 0; i < count; ++i) {
        GErrorSlot childError;
        GObjectRef<AtspiAccessible> topLevel(atspi_accessible_get_child_at_index(application, i, childError.place()));
        if (childError.failed()) {
            return nullptr;
        }
        if (!topLevel) {
            continue;
        }
        GObjectRef<AtspiComponent> component(atspi_accessible_get_component_iface(topLevel.get()));
        if (!component) {
            continue;
        }
        if (!holds(component.get(), x, y, coordinates)) {
            continue;
        }
        if (!hasState(topLevel.get(), ATSPI_STATE_SHOWING)) {
            continue;
        }
        GErrorSlot nameError;
        GCharsRef name(atspi_accessible_get_name(topLevel.get(), nameError.place()));
        if (name && window.name == name.get()) {
            return topLevel.release();
        }
        if (!firstHolding) {
            firstHolding = std::move(topLevel);
        }
    }
    return firstHolding.release();
}

Element AtspiAccessibility::elementAtPosition(const Element& systemWide, float x, float y) {
    Handle* handle = handleOf(systemWide);
    if (!trusted_ || !handle || handle->kind != Handle::Kind::systemWide) {
        return nullptr;
    }
    bound(handle->timeoutMs);
    // AT-SPI knows no stacking order: the topmost X window at the point
    // tells which application, and which of its windows or pop-ups, is hit.
    const std::vector<WindowInfo> windows = windowServer_.stackedWindows();
    const auto hit = std::find_if(windows.begin(), windows.end(),
                                  [x, y](const WindowInfo& window) { return contains(window.bounds, x, y); });
    if (hit == windows.end()) {
        return nullptr;
    }
    AtspiAccessible* application = applicationOf(hit->ownerPID);
    if (!application || !answers(application, true)) {
        return nullptr;
    }
    const bool popUp = hit->layer == WindowInfo::popUpLayer;
    // A native Wayland client, and GTK 4 everywhere, know where their
    // elements lie within their window's content only.
    const std::optional<Rect> content = popUp ? hit->content : contentOf(application, *hit);
    const AtspiCoordType coordinates = content ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    const int pixelX = static_cast<int>(std::floor(content ? x - content->x : x));
    const int pixelY = static_cast<int>(std::floor(content ? y - content->y : y));
    // A pop-up belongs to the application's frontmost window.
    const auto window =
        popUp ? std::find_if(windows.begin(), windows.end(),
                             [hit](const WindowInfo& other) {
                                 return other.ownerPID == hit->ownerPID && other.layer != WindowInfo::popUpLayer;
                             })
              : hit;
    hitWindowTitle_ = window != windows.end() ? window->name : std::string();
    GObjectRef<AtspiAccessible> current;
    if (!popUp) {
        current.reset(topLevelAt(application, *hit, pixelX, pixelY, coordinates));
    } else {
        current.reset(
            popUpContentOf(application, window != windows.end() ? &*window : nullptr, hit->bounds, pixelX, pixelY));
        if (current) {
            popUpTop_.reset(static_cast<AtspiAccessible*>(g_object_ref(current.get())));
        }
    }
    if (!current) {
        return nullptr;
    }
    // The hit test of a component answers its direct child only.
    // GTK 4.18's hit test does not agree with the extents it gives (it
    // picks by the widgets' places, which its extents get wrong): in GTK 4
    // the children's extents alone decide, so that an element is found
    // where its extents say it is.
    const bool byExtents = content && isGtk4(application);
    for (int depth = 0; depth < deepestHitTest; ++depth) {
        GObjectRef<AtspiComponent> component(atspi_accessible_get_component_iface(current.get()));
        if (!component) {
            break;
        }
        GErrorSlot error;
        GObjectRef<AtspiAccessible> child(
            byExtents ? nullptr
                      : atspi_component_get_accessible_at_point(component.get(), pixelX, pixelY, coordinates,
                                                                error.place()));
        // A toolkit that knows places within its window only may answer
        // nothing, or an element without a role, where the deepest widget
        // has no element of its own (the text inside a GTK 4 entry): the
        // children's extents tell instead.
        if (content && !error.failed() && (!child || roleOfElement(child.get()) == ATSPI_ROLE_INVALID)) {
            child.reset(visibleChildAt(current.get(), pixelX, pixelY, coordinates));
        }
        if (!child || child.get() == current.get()) {
            break;
        }
        current = std::move(child);
    }
    return wrap(current.release());
}

bool AtspiAccessibility::isGtk4(AtspiAccessible* application) {
    if (const auto known = gtk4_.find(application); known != gtk4_.end()) {
        return known->second;
    }
    GErrorSlot nameError;
    GCharsRef toolkit(atspi_accessible_get_toolkit_name(application, nameError.place()));
    GErrorSlot versionError;
    GCharsRef version(atspi_accessible_get_toolkit_version(application, versionError.place()));
    const bool gtk4 = toolkit && version && std::string_view(toolkit.get()) == "GTK" &&
                      std::atoi(version.get()) >= 4;
    gtk4_.emplace(application, gtk4);
    return gtk4;
}

std::optional<Rect> AtspiAccessibility::contentOf(AtspiAccessible* application, const WindowInfo& window) {
    if (window.content || !isGtk4(application)) {
        return window.content;
    }
    // GTK 4 places every element at 0,0 in screen coordinates, also on
    // X11, and relative to its window otherwise. The X window is the GTK
    // window's whole surface, and the top-level's own extents tell where
    // that surface's corner lies in GTK's window coordinates (a border or
    // shadow drawn around the window lies before their origin).
    const std::optional<Rect> surface = windowServer_.windowBounds(window.number);
    if (!surface) {
        return std::nullopt;
    }
    GObjectRef<AtspiAccessible> topLevel(topLevelNamed(application, window.name));
    GObjectRef<AtspiComponent> component(topLevel ? atspi_accessible_get_component_iface(topLevel.get()) : nullptr);
    if (!component) {
        return std::nullopt;
    }
    GErrorSlot error;
    GMemoryRef<AtspiRect> corner(atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_WINDOW, error.place()));
    if (!corner) {
        return std::nullopt;
    }
    return Rect{surface->x - static_cast<float>(corner->x), surface->y - static_cast<float>(corner->y),
                static_cast<float>(corner->width), static_cast<float>(corner->height)};
}

AtspiAccessible* AtspiAccessibility::visibleChildAt(AtspiAccessible* parent, int x, int y,
                                                    AtspiCoordType coordinates) {
    GErrorSlot countError;
    const int count = std::min(atspi_accessible_get_child_count(parent, countError.place()), childrenSearchedAtPoint);
    for (int i = 0; i < count; ++i) {
        GErrorSlot childError;
        GObjectRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(parent, i, childError.place()));
        if (childError.failed()) {
            return nullptr;
        }
        if (!child || !hasState(child.get(), ATSPI_STATE_VISIBLE)) {
            continue;
        }
        GObjectRef<AtspiComponent> component(atspi_accessible_get_component_iface(child.get()));
        if (component && holds(component.get(), x, y, coordinates)) {
            return child.release();
        }
    }
    return nullptr;
}

AtspiAccessible* AtspiAccessibility::popUpContentOf(AtspiAccessible* application, const WindowInfo* owner,
                                                    const Rect& bounds, int x, int y) {
    // The window the pop-up belongs to is searched first: the application's
    // other windows may hold far more elements. Some pop-ups belong to none.
    if (owner) {
        const int centerX = static_cast<int>(owner->bounds.x + owner->bounds.width / 2);
        const int centerY = static_cast<int>(owner->bounds.y + owner->bounds.height / 2);
        GObjectRef<AtspiAccessible> frame(topLevelAt(application, *owner, centerX, centerY, ATSPI_COORD_TYPE_SCREEN));
        if (frame) {
            if (AtspiAccessible* content = popUpContent(frame.get(), bounds, x, y)) {
                return content;
            }
        }
    }
    return popUpContent(application, bounds, x, y);
}

bool AtspiAccessibility::answers(AtspiAccessible* application, bool patiently) {
    if (answering_.count(application) != 0) {
        return true;
    }
    if (!application->parent.app || !application->parent.app->bus) {
        return false;
    }
    // A cheap call, with more patience than the others get when asked to:
    // an application that has just started answers its first call late, and
    // the calls after it in time. The toolkits answer it on their main
    // thread, as every other call, so a frozen application stays unanswered.
    const int waitMs = patiently ? std::max(appliedTimeoutMs_, patienceLeftMs_) : appliedTimeoutMs_;
    const auto start = std::chrono::steady_clock::now();
    DBusMessage* ping = dbus_message_new_method_call(
        application->parent.app->bus_name, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible", "GetRole");
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        ping ? dbus_connection_send_with_reply_and_block(application->parent.app->bus, ping, waitMs, &error) : nullptr;
    dbus_error_free(&error);
    if (ping) {
        dbus_message_unref(ping);
    }
    const auto waitedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    patienceLeftMs_ = std::max(0, patienceLeftMs_ - static_cast<int>(waitedMs));
    if (!reply) {
        return false;
    }
    dbus_message_unref(reply);
    answering_.insert(application);
    return true;
}

std::optional<Element> AtspiAccessibility::focusedInFocusedWindow() {
    const std::vector<WindowInfo> windows = windowServer_.onScreenWindows();
    const auto window =
        std::find_if(windows.begin(), windows.end(), [](const WindowInfo& window) { return window.hasFocus; });
    if (window == windows.end()) {
        return std::nullopt;
    }
    // The focus is in that window whatever other applications think of
    // themselves: one that is not on the accessibility bus has no element to
    // report.
    AtspiAccessible* application = applicationOf(window->ownerPID);
    if (!application || !answers(application, true)) {
        return nullptr;
    }
    GObjectRef<AtspiAccessible> frame(topLevelNamed(application, window->name));
    if (!frame) {
        return nullptr;
    }
    // GTK 4 marks nothing below a window as showing; what is focused in the
    // focused window is on screen.
    AtspiAccessible* focused = firstInState(frame.get(), ATSPI_STATE_FOCUSED, true, ATSPI_STATE_VISIBLE);
    return focused ? wrap(focused) : nullptr;
}

AtspiAccessible* AtspiAccessibility::topLevelNamed(AtspiAccessible* application, const std::string& name) {
    GErrorSlot countError;
    const int count = atspi_accessible_get_child_count(application, countError.place());
    GObjectRef<AtspiAccessible> firstShowing;
    for (int i = 0; i < count; ++i) {
        GErrorSlot childError;
        GObjectRef<AtspiAccessible> topLevel(atspi_accessible_get_child_at_index(application, i, childError.place()));
        if (!topLevel || !hasState(topLevel.get(), ATSPI_STATE_SHOWING)) {
            continue;
        }
        GErrorSlot nameError;
        GCharsRef topLevelName(atspi_accessible_get_name(topLevel.get(), nameError.place()));
        if (topLevelName && name == topLevelName.get()) {
            return topLevel.release();
        }
        if (!firstShowing) {
            firstShowing = std::move(topLevel);
        }
    }
    return firstShowing.release();
}

Element AtspiAccessibility::focusedElement() {
    // Where the desktop tells which window has the focus (sway), that
    // window decides; toolkits on Wayland mark no frame active (GTK 4).
    if (const std::optional<Element> focused = focusedInFocusedWindow()) {
        return *focused;
    }
    GObjectRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        return nullptr;
    }
    GErrorSlot countError;
    const int applications = atspi_accessible_get_child_count(desktop.get(), countError.place());
    std::vector<GObjectRef<AtspiAccessible>> answering;
    std::vector<GObjectRef<AtspiAccessible>> slow;
    for (int i = 0; i < applications; ++i) {
        GErrorSlot applicationError;
        GObjectRef<AtspiAccessible> application(
            atspi_accessible_get_child_at_index(desktop.get(), i, applicationError.place()));
        if (!application) {
            continue;
        }
        GErrorSlot pidError;
        const auto pid = static_cast<int32_t>(atspi_accessible_get_process_id(application.get(), pidError.place()));
        if (!pidError.failed() && isDesktopProcess(pid, shellProcess_)) {
            continue;
        }
        (answers(application.get(), false) ? answering : slow).push_back(std::move(application));
    }
    // The focused element of the application's active frame; a frame that
    // is not active may keep a focused element of its own.
    auto inActiveFrame = [](AtspiAccessible* application, AtspiAccessible*& focused) {
        GObjectRef<AtspiAccessible> frame(firstInState(application, ATSPI_STATE_ACTIVE, false));
        if (!frame) {
            return false;
        }
        focused = firstInState(frame.get(), ATSPI_STATE_FOCUSED, true);
        return true;
    };
    AtspiAccessible* focused = nullptr;
    for (const auto& application : answering) {
        if (inActiveFrame(application.get(), focused)) {
            return focused ? wrap(focused) : nullptr;
        }
    }
    // Those slow to answer are waited for only when no other application
    // has an active frame: one frozen in the background must not hold up
    // every request.
    for (auto& application : slow) {
        if (!answers(application.get(), true)) {
            continue;
        }
        if (inActiveFrame(application.get(), focused)) {
            return focused ? wrap(focused) : nullptr;
        }
        answering.push_back(std::move(application));
    }
    // No frame is active while a pop-up window of Qt has the input focus;
    // the focused element is then in the list that popped up, under a frame.
    for (const auto& application : answering) {
        if ((focused = firstInState(application.get(), ATSPI_STATE_FOCUSED, true))) {
            return wrap(focused);
        }
    }
    return shellProcess_ != 0 ? onlyFocusedOnWayland(answering) : nullptr;
}

Element AtspiAccessibility::onlyFocusedOnWayland(const std::vector<GObjectRef<AtspiAccessible>>& applications) {
    // GTK 4 marks no frame active and nothing below it showing, and keeps
    // its focused element marked while another window has the keyboard: one
    // application with a focused element is the answer, several are a
    // guess, which is not made.
    AtspiAccessible* found = nullptr;
    for (const auto& application : applications) {
        AtspiAccessible* focused = firstInState(application.get(), ATSPI_STATE_FOCUSED, true, ATSPI_STATE_VISIBLE);
        if (!focused) {
            continue;
        }
        if (found) {
            g_object_unref(found);
            g_object_unref(focused);
            return nullptr;
        }
        found = focused;
    }
    return found ? wrap(found) : nullptr;
}

bool AtspiAccessibility::isTopLevel(AtspiAccessible* accessible, AtspiRole role) {
    // Qt shows a plain widget as a window with the role of a filler: what an
    // application holds directly is one of its windows.
    if (role != ATSPI_ROLE_FILLER && role != ATSPI_ROLE_PANEL) {
        return false;
    }
    return parentRole(accessible) == ATSPI_ROLE_APPLICATION;
}

bool AtspiAccessibility::isItemOfAMenu(AtspiAccessible* accessible, AtspiRole role) {
    if (role != ATSPI_ROLE_MENU) {
        return false;
    }
    return parentRole(accessible) == ATSPI_ROLE_MENU;
}

std::optional<std::string> AtspiAccessibility::roleOf(Handle& handle) {
    if (handle.role || handle.unreadable) {
        return handle.role;
    }
    bound(handle.timeoutMs);
    GErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(handle.accessible.get(), error.place());
    if (error.failed()) {
        handle.unreadable = true;
        return std::nullopt;
    }
    RoleStates states;
    if (roleNameNeedsStates(role)) {
        GObjectRef<AtspiStateSet> set(atspi_accessible_get_state_set(handle.accessible.get()));
        if (!set || atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT)) {
            handle.unreadable = true;
            return std::nullopt;
        }
        states.multiLine = atspi_state_set_contains(set.get(), ATSPI_STATE_MULTI_LINE);
        states.editable = atspi_state_set_contains(set.get(), ATSPI_STATE_EDITABLE);
    }
    if (isTopLevel(handle.accessible.get(), role)) {
        handle.role = roles::window;
    } else if (isItemOfAMenu(handle.accessible.get(), role)) {
        handle.role = roles::menuItem;
    } else {
        handle.role = roleName(role, states);
    }
    if (*handle.role == roles::textField && mayHideItsText(handle.accessible.get())) {
        handle.role = roles::secureTextField;
    }
    return handle.role;
}

bool AtspiAccessibility::mayHideItsText(AtspiAccessible* accessible) {
    // GTK 4 calls an entry whose text is hidden a plain text field, like any
    // other, and gives its text out in clear: no field of a GTK 4
    // application with one line can be told from a password field. An
    // element whose application cannot be told may be one too.
    GErrorSlot error;
    const auto pid = static_cast<int32_t>(atspi_accessible_get_process_id(accessible, error.place()));
    AtspiAccessible* application = error.failed() ? nullptr : applicationOf(pid);
    return !application || isGtk4(application);
}

std::optional<AttributeValue> AtspiAccessibility::accessibleAttribute(Handle& handle, Attribute name) {
    const std::optional<std::string> role = roleOf(handle);
    if (!role) {
        return std::nullopt;
    }
    bound(handle.timeoutMs);
    AtspiAccessible* accessible = handle.accessible.get();
    switch (name) {
    case Attribute::role: return *role;
    case Attribute::title: return titleOf(accessible, *role);
    case Attribute::description: return descriptionOf(accessible);
    case Attribute::value: return valueOf(accessible, *role);
    case Attribute::titleElement: return titleElementOf(accessible);
    case Attribute::children: return childrenOf(accessible);
    case Attribute::parent: return parentOf(accessible);
    case Attribute::window: return windowOf(accessible);
    case Attribute::focusedElement:
    case Attribute::manualAccessibility: break;
    }
    return std::nullopt;
}

std::optional<AttributeValue> AtspiAccessibility::titleOf(AtspiAccessible* accessible, const std::string& role) {
    GErrorSlot error;
    GCharsRef text(atspi_accessible_get_name(accessible, error.place()));
    if (error.failed()) {
        return std::nullopt;
    }
    // A window without an accessible name is called what the window server
    // shows as its title. The only windows a request reads are those that
    // hold the element at the point.
    if (role == roles::window && (!text || !*text.get())) {
        return hitWindowTitle_;
    }
    return std::string(text ? text.get() : "");
}

std::optional<AttributeValue> AtspiAccessibility::descriptionOf(AtspiAccessible* accessible) {
    GErrorSlot error;
    GCharsRef text(atspi_accessible_get_description(accessible, error.place()));
    if (error.failed()) {
        return std::nullopt;
    }
    return std::string(text ? text.get() : "");
}

std::optional<AttributeValue> AtspiAccessibility::valueOf(AtspiAccessible* accessible, const std::string& role) {
    // A password field's text reads back as bullets whose count is its
    // length: it is never read.
    if (role == roles::secureTextField) {
        return std::nullopt;
    }
    GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) {
        return std::nullopt;
    }
    // The whole text by its length: GTK 4 answers an end of -1 with
    // nothing.
    GErrorSlot countError;
    const int length = atspi_text_get_character_count(text.get(), countError.place());
    if (countError.failed()) {
        return std::nullopt;
    }
    GErrorSlot error;
    GCharsRef content(atspi_text_get_text(text.get(), 0, length, error.place()));
    if (error.failed()) {
        return std::nullopt;
    }
    return std::string(content ? content.get() : "");
}

std::optional<AttributeValue> AtspiAccessibility::titleElementOf(AtspiAccessible* accessible) {
    GErrorSlot error;
    GObjectArrayRef relations(atspi_accessible_get_relation_set(accessible, error.place()));
    if (!relations) {
        return std::nullopt;
    }
    for (guint i = 0; i < relations->len; ++i) {
        AtspiRelation* relation = g_array_index(relations.get(), AtspiRelation*, i);
        if (atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABELLED_BY &&
            atspi_relation_get_n_targets(relation) > 0) {
            return wrap(atspi_relation_get_target(relation, 0));
        }
    }
    return AttributeValue();
}

std::optional<AttributeValue> AtspiAccessibility::childrenOf(AtspiAccessible* accessible) {
    GErrorSlot error;
    const int count = atspi_accessible_get_child_count(accessible, error.place());
    if (error.failed()) {
        return std::nullopt;
    }
    std::vector<Element> children;
    for (int i = 0; i < count; ++i) {
        GErrorSlot childError;
        AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, childError.place());
        if (!child) {
            return std::nullopt;
        }
        children.push_back(wrap(child));
    }
    return children;
}

std::optional<AttributeValue> AtspiAccessibility::parentOf(AtspiAccessible* accessible) {
    // What shows in a pop-up is all of it: the walk up does not go on to the
    // widget that opened it, which lies in another window.
    if (popUpTop_ && accessible == popUpTop_.get()) {
        return AttributeValue();
    }
    GErrorSlot error;
    AtspiAccessible* parent = atspi_accessible_get_parent(accessible, error.place());
    if (error.failed()) {
        return std::nullopt;
    }
    return parent ? AttributeValue(wrap(parent)) : AttributeValue();
}

std::optional<AttributeValue> AtspiAccessibility::windowOf(AtspiAccessible* accessible) {
    // AT-SPI has no window attribute: the window is the nearest ancestor that
    // is one.
    GErrorSlot error;
    Element ancestor = wrap(atspi_accessible_get_parent(accessible, error.place()));
    for (int up = 0; up < highestWindowSearch; ++up) {
        Handle* above = handleOf(ancestor);
        if (!above || !above->accessible) {
            break;
        }
        const std::optional<std::string> aboveRole = roleOf(*above);
        if (!aboveRole || *aboveRole == roles::application) {
            break;
        }
        if (*aboveRole == roles::window) {
            return ancestor;
        }
        bound(above->timeoutMs);
        GErrorSlot parentError;
        ancestor = wrap(atspi_accessible_get_parent(above->accessible.get(), parentError.place()));
    }
    return AttributeValue();
}

std::optional<AttributeValue> AtspiAccessibility::attribute(const Element& element, Attribute name) {
    Handle* handle = handleOf(element);
    if (!trusted_ || !handle) {
        return std::nullopt;
    }
    switch (handle->kind) {
    case Handle::Kind::accessible: return accessibleAttribute(*handle, name);
    case Handle::Kind::systemWide:
        if (name == Attribute::focusedElement) {
            bound(handle->timeoutMs);
            const Element focused = focusedElement();
            return focused ? AttributeValue(focused) : AttributeValue();
        }
        return std::nullopt;
    case Handle::Kind::application: break;
    }
    return std::nullopt;
}

std::string AtspiAccessibility::applicationName(int32_t processID) {
    AtspiAccessible* application = applicationOf(processID);
    if (!application) {
        return {};
    }
    bound(std::nullopt);
    GErrorSlot error;
    GCharsRef name(atspi_accessible_get_name(application, error.place()));
    return name ? std::string(name.get()) : std::string();
}

std::optional<bool> AtspiAccessibility::isAttributeSettable(const Element& element, Attribute name) {
    Handle* handle = handleOf(element);
    if (!session_ || !handle || handle->kind != Handle::Kind::application || name != Attribute::manualAccessibility) {
        return std::nullopt;
    }
    // The session's switch is one for every application; it can only be
    // turned on, so it is settable while it is off.
    const std::optional<bool> enabled = session_->accessibilityEnabled(handle->timeoutMs.value_or(defaultTimeoutMs_));
    if (!enabled) {
        return std::nullopt;
    }
    return !*enabled;
}

bool AtspiAccessibility::setAttribute(const Element& element, Attribute name, bool value) {
    Handle* handle = handleOf(element);
    if (!session_ || !handle || handle->kind != Handle::Kind::application || name != Attribute::manualAccessibility ||
        !value) {
        return false;
    }
    return session_->enableAccessibility(handle->timeoutMs.value_or(defaultTimeoutMs_));
}

std::optional<int32_t> AtspiAccessibility::processID(const Element& element) {
    Handle* handle = handleOf(element);
    if (!trusted_ || !handle) {
        return std::nullopt;
    }
    switch (handle->kind) {
    case Handle::Kind::application: return handle->processID;
    case Handle::Kind::accessible: {
        bound(handle->timeoutMs);
        GErrorSlot error;
        const auto pid = static_cast<int32_t>(atspi_accessible_get_process_id(handle->accessible.get(), error.place()));
        if (error.failed()) {
            return std::nullopt;
        }
        return pid;
    }
    case Handle::Kind::systemWide: break;
    }
    return std::nullopt;
}

}  // namespace kavlin
