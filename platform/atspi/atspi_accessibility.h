// kavlin-accessibility's accessibility service on AT-SPI. Hit tests go through the
// X stacking order (AT-SPI has none), pop-up menus and lists included; the
// focus is the focused descendant of the active frame; the warm-up switch is
// the session's accessibility switch.
#pragma once

#include <atspi/atspi.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "contracts/desktop/accessibility_api.h"
#include "platform/glib/glib_ownership.h"
#include "platform/atspi/session_bus.h"
#include "contracts/desktop/window_server.h"

namespace kavlin {

class AtspiAccessibility : public AccessibilityAPI {
public:
    // `shellProcess` is the Wayland compositor's, 0 on X11: its windows (GNOME's
    // stage) are the desktop's and hold no application's focus.
    explicit AtspiAccessibility(WindowServer& windowServer, int32_t shellProcess = 0);

    // Trusted means the accessibility bus answers. Only then is libatspi set
    // up: its start aborts the process when no bus is reachable.
    bool isProcessTrusted() override;
    Element systemWide() override;
    Element application(int32_t processID) override;
    void setMessagingTimeout(const Element& element, float seconds) override;
    Element elementAtPosition(const Element& systemWide, float x, float y) override;
    std::optional<AttributeValue> attribute(const Element& element, Attribute name) override;
    std::optional<bool> isAttributeSettable(const Element& element, Attribute name) override;
    bool setAttribute(const Element& element, Attribute name, bool value) override;
    std::optional<int32_t> processID(const Element& element) override;

    // The accessible application object of a process; null when it has none
    // or the registry cannot be read.
    AtspiAccessible* applicationOf(int32_t processID);
    // The name the application gives itself; empty text when it has none or
    // does not answer.
    std::string applicationName(int32_t processID);

private:
    struct Handle;

    Handle* handleOf(const Element& element);
    Element wrap(AtspiAccessible* accessible);
    // Sets libatspi's process-wide time-out to the one that bounds the next
    // calls: an element's own, else the system-wide element's.
    void bound(std::optional<int> timeoutMs);
    std::optional<std::string> roleOf(Handle& handle);
    std::optional<AttributeValue> accessibleAttribute(Handle& handle, Attribute name);
    // One reader per attribute of an accessible element; nothing when the
    // element cannot be read.
    std::optional<AttributeValue> titleOf(AtspiAccessible* accessible, const std::string& role);
    std::optional<AttributeValue> descriptionOf(AtspiAccessible* accessible);
    std::optional<AttributeValue> valueOf(AtspiAccessible* accessible, const std::string& role);
    std::optional<AttributeValue> titleElementOf(AtspiAccessible* accessible);
    std::optional<AttributeValue> childrenOf(AtspiAccessible* accessible);
    std::optional<AttributeValue> parentOf(AtspiAccessible* accessible);
    std::optional<AttributeValue> windowOf(AtspiAccessible* accessible);
    Element focusedElement();
    // The focused element of the window that the window server says has
    // the keyboard focus, or null when it has none that can be read;
    // nothing when the window server does not tell which window has it.
    std::optional<Element> focusedInFocusedWindow();
    // On a Wayland desktop that tells no focus: the one focused element
    // among these applications' visible elements, else null.
    Element onlyFocusedOnWayland(const std::vector<GObjectRef<AtspiAccessible>>& applications);
    // The showing top-level of an application with that name, else its
    // first showing one (a new reference); null when it shows none.
    AtspiAccessible* topLevelNamed(AtspiAccessible* application, const std::string& name);
    // What shows in a pop-up of `application` at (x, y); `owner` is the
    // window it belongs to, when known.
    AtspiAccessible* popUpContentOf(AtspiAccessible* application, const WindowInfo* owner, const Rect& bounds, int x,
                                    int y);
    // Whether an application answers at all, asked once per request before
    // its first call; `patiently` lets it take up to what is left of the
    // request's patience for applications that have just started.
    bool answers(AtspiAccessible* application, bool patiently);
    // Whether an application is written with GTK 4 or later, asked once.
    bool isGtk4(AtspiAccessible* application);
    // Where the elements of an application's window lie relative to, on the
    // screen, for a toolkit that tells places within the window only;
    // nothing where its screen coordinates are right.
    std::optional<Rect> contentOf(AtspiAccessible* application, const WindowInfo& window);
    // Whether a field of one line may be one whose text is hidden, which the
    // toolkit does not tell.
    bool mayHideItsText(AtspiAccessible* accessible);
    bool isTopLevel(AtspiAccessible* accessible, AtspiRole role);
    // GTK gives an item that opens a submenu the role of a menu; a person
    // points at an item of the open menu all the same.
    bool isItemOfAMenu(AtspiAccessible* accessible, AtspiRole role);
    // The first visible child whose extents hold (x, y) (a new reference),
    // or null.
    AtspiAccessible* visibleChildAt(AtspiAccessible* parent, int x, int y, AtspiCoordType coordinates);
    // The application's top-level that holds (x, y), in screen coordinates
    // or relative to the window's content.
    AtspiAccessible* topLevelAt(AtspiAccessible* application, const WindowInfo& window, int x, int y,
                                AtspiCoordType coordinates);

    WindowServer& windowServer_;
    int32_t shellProcess_;
    std::unique_ptr<SessionBus> session_;
    bool trusted_ = false;
    int defaultTimeoutMs_;
    int appliedTimeoutMs_ = -1;
    std::map<int32_t, GObjectRef<AtspiAccessible>> applications_;
    std::set<AtspiAccessible*> answering_;
    std::map<AtspiAccessible*, bool> gtk4_;
    int patienceLeftMs_;
    // The title of the X window that holds the element at the point.
    std::string hitWindowTitle_;
    // The topmost element in the pop-up at the point, when one is hit.
    GObjectRef<AtspiAccessible> popUpTop_;
};

}  // namespace kavlin
