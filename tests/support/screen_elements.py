"""Where things show on a test display, as the X server and the
accessibility bus tell it: for tests and benchmarks that must know where to
point and click in programs they did not write."""
import json
import re
import subprocess
import time
from pathlib import Path

QT_EXAMPLES = Path("/usr/lib/x86_64-linux-gnu/qt5/examples/widgets/widgets")


def x_geometry(env, window):
    out = subprocess.run(["xwininfo", "-id", str(window)], env=env, check=True, capture_output=True,
                         text=True).stdout
    value = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))  # noqa: E731
    return {"x": value("Absolute upper-left X"), "y": value("Absolute upper-left Y"),
            "width": value("Width"), "height": value("Height")}


def x_stacking(env):
    """The root's children from top to bottom, as xwininfo lists them."""
    out = subprocess.run(["xwininfo", "-root", "-children"], env=env, check=True, capture_output=True,
                         text=True).stdout
    return [int(m.group(1), 16) for m in re.finditer(r"^\s+(0x[0-9a-f]+)", out, re.MULTILINE)]


# Where an element shows, as the accessibility bus tells it: a breadth-first
# search of one application's tree for showing elements with a role and a
# name. The tests use it only to know where to point and click, never as the
# answer they check. Roles go by AT-SPI's enumeration ("push button" is
# PUSH_BUTTON), whose printed names differ between its versions. GTK 4 tells
# places within its window only: those come with the top-level's name and
# where the window's corner lies in them.
FIND_ELEMENTS = r"""
import json, sys, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
application, name = sys.argv[1], sys.argv[2]
roles = {getattr(Atspi.Role, role.upper().replace(" ", "_")) for role in sys.argv[3:]}
found = []
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is None or app.get_name() != application:
        continue
    gtk4 = app.get_toolkit_name() == "GTK" and int(app.get_toolkit_version().split(".")[0]) >= 4
    coordinates = Atspi.CoordType.WINDOW if gtk4 else Atspi.CoordType.SCREEN
    # GTK 4.8 marks nothing below a window as showing.
    shows = Atspi.StateType.VISIBLE if gtk4 else Atspi.StateType.SHOWING
    queue, visited = [(app, None)], 0
    while queue and visited < 3000:
        element, top = queue.pop(0)
        visited += 1
        try:
            states = element.get_state_set()
            if element is not app and not states.contains(shows):
                continue
            if element.get_role() in roles and element.get_name() == name:
                box = element.get_component_iface().get_extents(coordinates)
                found.append({"x": box.x, "y": box.y, "width": box.width, "height": box.height,
                              "focused": states.contains(Atspi.StateType.FOCUSED), "window": top if gtk4 else None})
            if top is None and element is not app:
                corner = element.get_component_iface().get_extents(Atspi.CoordType.WINDOW)
                top = {"title": element.get_name(), "x": corner.x, "y": corner.y}
            queue.extend((element.get_child_at_index(k), top) for k in range(element.get_child_count()))
        except Exception:
            continue
print(json.dumps(found))
"""


def shown_elements(env, application, role, name):
    """`role` is one role or a tuple of roles, any of which will do."""
    roles = (role,) if isinstance(role, str) else role
    out = subprocess.run(["/usr/bin/python3", "-c", FIND_ELEMENTS, application, name, *roles], env=env, check=True,
                         capture_output=True, text=True, timeout=60).stdout
    boxes = []
    for box in json.loads(out):
        window = box.pop("window")
        if window is not None:
            # The X window is the GTK window's whole surface.
            shown = {title: geometry for _, title, popup, geometry in viewable_windows(env) if not popup}
            if window["title"] not in shown:
                continue
            box["x"] += shown[window["title"]]["x"] - window["x"]
            box["y"] += shown[window["title"]]["y"] - window["y"]
        if box["x"] >= 0 and box["y"] >= 0 and box["width"] > 0:
            boxes.append(box)
    return boxes


def wait_for_element(env, application, role, name, where=lambda box: True, timeout=20):
    """The extents of the first showing element with that role and name (and
    where `where` holds); waits for it to show."""
    deadline = time.monotonic() + timeout
    while True:
        boxes = [box for box in shown_elements(env, application, role, name) if where(box)]
        if boxes:
            return boxes[0]
        if time.monotonic() > deadline:
            raise AssertionError(f"{application} never showed a {role} {name!r}")
        time.sleep(0.2)


def center(box):
    return box["x"] + box["width"] // 2, box["y"] + box["height"] // 2


def viewable_windows(env):
    """The root's viewable children, top first: (id, title, override-redirect, geometry)."""
    windows = []
    for xid in x_stacking(env):
        out = subprocess.run(["xwininfo", "-id", str(xid)], env=env, capture_output=True, text=True).stdout
        if "IsViewable" not in out or "InputOutput" not in out:
            continue
        title = re.search(r'xwininfo: Window id: \S+ (?:"(.*)"|\(has no name\))', out).group(1) or ""
        windows.append((xid, title, "Override Redirect State: yes" in out, x_geometry(env, xid)))
    return windows


def wait_for_window(env, title, timeout=20):
    deadline = time.monotonic() + timeout
    while True:
        for _, shown, popup, geometry in viewable_windows(env):
            if shown == title and not popup:
                return geometry
        if time.monotonic() > deadline:
            raise AssertionError(f"no window {title!r} came up")
        time.sleep(0.05)


def wait_until_on_the_accessibility_bus(env, pid, timeout=20):
    """Waits until the process `pid` has joined the accessibility bus, as the
    registry alone tells it, so that the process itself is asked nothing: a
    toolkit may show a window before it gives the window's elements (GTK 4
    joins the bus some tenths of a second after its first window maps)."""
    from gi.repository import Gio, GLib
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION

    def call(bus, name, path, interface, method, args, reply):
        return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply), 0, 5000,
                             None).unpack()[0]

    session = Gio.DBusConnection.new_for_address_sync(env["DBUS_SESSION_BUS_ADDRESS"], flags, None, None)
    address = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, "(s)")
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)

    def joined():
        for name, _ in call(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                            "org.a11y.atspi.Accessible", "GetChildren", None, "(a(so))"):
            try:
                if call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)") == pid:
                    return True
            except GLib.Error:
                continue  # an application that left meanwhile
        return False

    try:
        deadline = time.monotonic() + timeout
        while not joined():
            if time.monotonic() > deadline:
                raise AssertionError(f"process {pid} did not join the accessibility bus within {timeout} s")
            time.sleep(0.02)
    finally:
        bus.close_sync(None)
        session.close_sync(None)


def wait_for_popup(env, timeout=10):
    """The geometry of the topmost pop-up (override-redirect) window."""
    deadline = time.monotonic() + timeout
    while True:
        for _, _, popup, geometry in viewable_windows(env):
            if popup and geometry["width"] > 20:
                return geometry
        if time.monotonic() > deadline:
            raise AssertionError("no pop-up window opened")
        time.sleep(0.05)


def inside(box, area):
    return (area["x"] <= box["x"] and box["x"] + box["width"] <= area["x"] + area["width"]
            and area["y"] <= box["y"] and box["y"] + box["height"] <= area["y"] + area["height"])


def click(env, x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=env, check=True)
