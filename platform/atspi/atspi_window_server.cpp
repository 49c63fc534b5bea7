/*
 * Lists the windows of a Wayland desktop by joining two sources: an inner window server for the X
 * clients, and the accessibility bus for applications that have no X window. Both lists and the
 * lookup of a bus frame take the X windows first and hand them to the bus reading, which leaves
 * out the processes that own them. Nothing read from the bus is kept between calls, so each one
 * asks the applications again. Only the outcome of joining the bus is remembered.
 */
#include "platform/atspi/atspi_window_server.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <set>

#include "platform/atspi/accessibility_bus.h"
#include "platform/atspi/atspi_tree_search.h"
#include "platform/atspi/desktop_processes.h"
#include "platform/glib/glib_ownership.h"
#include "platform/window_ids/window_ids.h"

namespace kavlin {

namespace {

// Each application is read with this bound: a frozen one leaves the list
// without its frames instead of holding it up.
constexpr int frameReadTimeoutMs = 250;

bool isFrameRole(AtspiRole role) {
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_FILE_CHOOSER ||
           role == ATSPI_ROLE_ALERT;
}

// Takes ownership of `text` and frees it; null, as after a failed call, becomes an empty string.
std::string textOf(gchar* text) {
    GCharsRef owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

}  // namespace

AtspiWindowServer::AtspiWindowServer(std::unique_ptr<WindowServer> xWindows, int32_t shellProcess,
                                     double clientUnitPoints)
    : xWindows_(std::move(xWindows)), shellProcess_(shellProcess), clientUnitPoints_(clientUnitPoints) {}

std::vector<WindowInfo> AtspiWindowServer::frames(const std::vector<WindowInfo>& xWindows) {
    // Joining is tried once per object: after a failure, every later call returns no frames.
    if (!tried_) {
        tried_ = true;
        joined_ = joinAccessibilityBus().joined;
    }
    if (!joined_) return {};
    // An application with an X window is already in the X list; reading its frames too would list
    // it twice.
    std::set<int32_t> xClients;
    for (const WindowInfo& window : xWindows) xClients.insert(window.ownerPID);

    // This sets libatspi's timeout for the whole process, not just for the calls below.
    atspi_set_timeout(frameReadTimeoutMs, 0);
    GObjectRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return {};
    GErrorSlot countError;
    const int applications = atspi_accessible_get_child_count(desktop.get(), countError.place());
    std::vector<WindowInfo> frames;
    for (int a = 0; a < applications; ++a) {
        GErrorSlot applicationError;
        GObjectRef<AtspiAccessible> application(
            atspi_accessible_get_child_at_index(desktop.get(), a, applicationError.place()));
        if (!application) continue;
        GErrorSlot pidError;
        const auto pid = static_cast<int32_t>(atspi_accessible_get_process_id(application.get(), pidError.place()));
        if (pidError.failed() || isDesktopProcess(pid, shellProcess_) || xClients.count(pid) != 0) continue;
        GErrorSlot nameError;
        const std::string applicationName = textOf(atspi_accessible_get_name(application.get(), nameError.place()));
        // An application that fails here is dropped before its children are asked for, so it costs
        // no further waits.
        if (nameError.failed()) continue;
        GErrorSlot childrenError;
        const int children = atspi_accessible_get_child_count(application.get(), childrenError.place());
        for (int i = 0; i < children; ++i) {
            GErrorSlot childError;
            GObjectRef<AtspiAccessible> frame(atspi_accessible_get_child_at_index(application.get(), i, childError.place()));
            // An error ends this application but keeps the frames already read from it; a null
            // child is merely skipped.
            if (childError.failed()) break;
            if (!frame) continue;
            GErrorSlot roleError;
            const AtspiRole role = atspi_accessible_get_role(frame.get(), roleError.place());
            if (roleError.failed() || !isFrameRole(role) || !hasState(frame.get(), ATSPI_STATE_SHOWING)) continue;
            // `i` counts all children of the application, not just its frames.
            const std::optional<uint32_t> number = window_ids::accessibleFrame({pid, i});
            if (!number) continue;
            WindowInfo info;
            info.number = *number;
            info.ownerPID = pid;
            info.ownerName = applicationName;
            GErrorSlot frameNameError;
            info.name = textOf(atspi_accessible_get_name(frame.get(), frameNameError.place()));
            // A Wayland client knows its window's size, never its place.
            if (GObjectRef<AtspiComponent> component(atspi_accessible_get_component_iface(frame.get())); component) {
                GErrorSlot extentsError;
                GMemoryRef<AtspiPoint> size(atspi_component_get_size(component.get(), extentsError.place()));
                // With 2 points per unit, a size of 800 x 600 becomes 1600 x 1200. Without a size
                // the bounds keep their default.
                if (size)
                    info.bounds = Rect{0, 0, size->x * clientUnitPoints_, size->y * clientUnitPoints_};
            }
            info.positionKnown = false;
            info.onScreen = true;
            info.hasFocus = hasState(frame.get(), ATSPI_STATE_ACTIVE);
            frames.push_back(std::move(info));
        }
    }
    // Stable, so that frames keep their bus order within the active and the inactive group.
    std::stable_partition(frames.begin(), frames.end(), [](const WindowInfo& frame) { return frame.hasFocus; });
    return frames;
}

std::optional<WindowInfo> AtspiWindowServer::window(uint32_t number) {
    if (!window_ids::accessibleFrameOf(number)) return xWindows_->window(number);
    // The X windows are needed here too, to leave out the same processes as the full list does. A
    // frame that no longer shows is not found.
    for (WindowInfo& frame : frames(xWindows_->onScreenWindows()))
        if (frame.number == number) return std::move(frame);
    return std::nullopt;
}

std::optional<Rect> AtspiWindowServer::windowBounds(uint32_t number) {
    const std::optional<WindowInfo> found = window(number);
    if (!found) return std::nullopt;
    return found->bounds;
}

std::vector<WindowInfo> AtspiWindowServer::onScreenWindows() {
    std::vector<WindowInfo> windows = xWindows_->onScreenWindows();
    std::vector<WindowInfo> others = frames(windows);
    // The active frame is in front of everything; where the desktop does
    // not say which is, the X clients, whose order is known, come first.
    const auto active = std::find_if(others.begin(), others.end(), [](const WindowInfo& w) { return w.hasFocus; });
    // All frames move together: X windows [X1, X2] and frames [A, B] give [A, B, X1, X2] when A is
    // active, else [X1, X2, A, B].
    const auto insertAt = active != others.end() ? windows.begin() : windows.end();
    windows.insert(insertAt, others.begin(), others.end());
    return windows;
}

std::vector<WindowInfo> AtspiWindowServer::stackedWindows() {
    std::vector<WindowInfo> stacked = xWindows_->stackedWindows();
    std::vector<WindowInfo> onScreen;
    for (const WindowInfo& window : stacked)
        if (window.layer != WindowInfo::popUpLayer) onScreen.push_back(window);
    // A single frame empties the whole answer. Pop-ups are left out of `onScreen`, so a process
    // owning nothing but X pop-ups still has its frames counted.
    if (!frames(onScreen).empty()) return {};
    return stacked;
}

}  // namespace kavlin
