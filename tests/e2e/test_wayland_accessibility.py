"""kavlin-accessibility on the headless sway session: a native Wayland GTK 4
application (our fixture) floating over foot (a native Wayland client) and a
GTK 3 X client through Xwayland; in a session of its own, a native Wayland
Qt 6 application (our other fixture). The windows come from sway, the elements
from the accessibility bus, placed within the window sway says where it is.
The program runs as the session's user, as on a desktop."""
import json
import subprocess
import time
import unittest

import qt6_test_app
from gtk4_test_app import APPLICATION_ID, APPLICATION_NAME, NAME_TEXT, TITLE, Gtk4Application
from qt6_test_app import Qt6Application
from wayland_session import USER, WaylandSession

SECRET = "s3cret-Kavlin-42"
X_TITLE = "Kavlin X Client"
X_APPLICATION = "kavlin-x-client"
# A button in the middle of its window, which sway tiles beside foot.
X_CLIENT = f"""
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
GLib.set_prgname("{X_APPLICATION}")
window = Gtk.Window(title="{X_TITLE}")
window.add(Gtk.Button(label="X Button", halign=Gtk.Align.CENTER, valign=Gtk.Align.CENTER))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""
# Where the GTK 4 window floats: away from the output's corner, so that a
# place within the window is not mistaken for a place on the screen.
PLACE = (200, 150)


class SwayAccessibilityCase(unittest.TestCase):
    """A session whose test application (`app`, its window matched by sway's
    `criteria`) floats at PLACE."""

    @classmethod
    def float_at_place(cls):
        cls.sway(f"{cls.criteria} floating enable, move position {PLACE[0]} {PLACE[1]}")
        deadline = time.monotonic() + 10
        while cls.app_window()["rect"]["x"] != PLACE[0]:
            if time.monotonic() > deadline:
                raise AssertionError(f"sway did not move the window: {cls.app_window()}")
            time.sleep(0.1)

    @classmethod
    def app_window(cls):
        return next(w for w in cls.session.window_tree() if w.get("pid") == cls.app.pid)

    @classmethod
    def wait_until_accessible(cls):
        """The application joins the accessibility bus shortly after its
        window appears."""
        deadline = time.monotonic() + 60
        while (answer := cls.inspect(*cls.center("button"))).get("status") != "identified":
            if time.monotonic() > deadline:
                raise AssertionError(f"the application never became accessible: {answer}")
            time.sleep(0.2)

    @classmethod
    def sway(cls, command):
        subprocess.run(["swaymsg", command], env=cls.session.env, check=True, capture_output=True)

    @classmethod
    def inspect(cls, *args):
        """One run, as the session's user: its one line, parsed; the line
        itself is kept in `last_line`."""
        done = subprocess.run([*USER, str(cls.session.accessibility), *map(str, args)], env=cls.session.env,
                              capture_output=True, timeout=20, stdin=subprocess.DEVNULL)
        if done.returncode != 0 or done.stderr or done.stdout.count(b"\n") != 1:
            raise AssertionError(f"{args}: exit {done.returncode}, stdout {done.stdout!r}, stderr {done.stderr!r}")
        cls.last_line = done.stdout.decode()
        return json.loads(done.stdout)

    @classmethod
    def center(cls, widget):
        """The middle of a widget on the screen: its box within the window's
        content, which lies within sway's border and below its title bar
        where sway draws them."""
        node = cls.app_window()
        box = cls.app.layout["widgets"][widget]
        return (node["rect"]["x"] + node["window_rect"]["x"] + box["x"] + box["width"] // 2,
                node["rect"]["y"] + node["window_rect"]["y"] + box["y"] + box["height"] // 2)

    def focus(self, widget):
        self.sway(f"{self.criteria} focus")
        self.assertEqual(self.app.command({"focus": widget}), {"focused": widget})

    def assert_secret_kept(self, field):
        """Nothing of a secret in `field` is told, whichever way it is asked."""
        self.assertEqual(self.app.command({"set": field, "text": SECRET}), {"set": field})
        self.assertEqual(self.app.command({"text": field}), {"text": SECRET})
        self.focus(field)
        answers = {}
        lines = []
        for request in ("point", "focus", "windows"):
            args = self.center(field) if request == "point" else (f"--{request}",)
            answers[request] = self.inspect(*args)
            lines.append(self.last_line)
        self.assertEqual(answers["point"], {"protected": True})
        self.assertEqual(answers["focus"], {"protected": True})
        for line in lines:
            self.assertNotIn(SECRET, line)
            self.assertNotIn("\u25cf", line)


class WaylandAccessibilityTest(SwayAccessibilityCase):
    criteria = f"[app_id={APPLICATION_ID}]"

    @classmethod
    def setUpClass(cls):
        cls.session = WaylandSession().__enter__()
        cls.addClassCleanup(cls.session.__exit__)
        cls.session.start_accessibility_bus()
        # A desktop's seat has a keyboard, which the focus follows.
        cls.session.start_keyboard()
        cls.session.start_client(["foot", "sleep", "100000"])
        cls.session.wait_for_windows(1)
        # On the accessibility bus, unlike the session's usual X clients.
        cls.session.start_client(["/usr/bin/python3", "-c", X_CLIENT],
                                 env=dict(cls.session.x_client_env(), NO_AT_BRIDGE="0"))
        cls.session.wait_for_windows(2)
        cls.app = Gtk4Application(cls.session.env, prefix=USER, timeout=60)
        cls.addClassCleanup(cls.app.close)
        cls.session.wait_for_windows(3)
        cls.float_at_place()
        cls.wait_until_accessible()

    def test_windows_of_wayland_and_x_clients_front_to_back(self):
        self.sway(f"[app_id={APPLICATION_ID}] focus")
        answer = self.inspect("--windows")
        self.assertEqual(answer["status"], "ok")
        by_title = {w["title"]: w for w in answer["windows"]}
        ours = by_title[TITLE]
        tree = {w["id"]: w for w in self.session.window_tree()}
        self.assertEqual({k: ours[k] for k in ("x", "y", "width", "height")},
                         {"x": PLACE[0], "y": PLACE[1], **{k: tree[int(ours["id"])]["rect"][k]
                                                           for k in ("width", "height")}})
        self.assertEqual(ours["app"], "python3")
        self.assertIn(X_TITLE, by_title)
        foot = next(w for w in tree.values() if w.get("app_id") == "foot")
        self.assertIn(str(foot["id"]), [w["id"] for w in answer["windows"]])
        # The floating window is in front of the tiled ones.
        self.assertEqual(answer["windows"][0]["id"], ours["id"])
        self.assertEqual(len(answer["windows"]), 3)

        bounds = self.inspect("--window", ours["id"])
        self.assertEqual(bounds, {"status": "ok", "onScreen": True,
                                  **{k: ours[k] for k in ("x", "y", "width", "height")}})
        self.assertEqual(self.inspect("--window", max(tree) + 1000), {"status": "missing"})

    def test_x11_forced_as_for_the_recorder(self):
        done = subprocess.run([*USER, str(self.session.accessibility), "--windows"],
                              env=dict(self.session.env, KAVLIN_SCREEN_CAPTURE="x11"), capture_output=True,
                              timeout=20, check=True)
        # Xwayland knows its own clients only.
        self.assertEqual([w["title"] for w in json.loads(done.stdout)["windows"]], [X_TITLE])

    def test_point_on_a_button_and_a_text_field(self):
        # GTK 4 does not tell an entry whose text is hidden from another:
        # every field of one line is kept to itself.
        cases = [
            ("button", {"status": "identified", "role": "AXButton", "name": "Press Me",
                        "application": APPLICATION_NAME, "window": TITLE}),
            ("entry", {"protected": True}),
        ]
        for widget, expected in cases:
            with self.subTest(widget=widget):
                self.assertEqual(self.inspect(*self.center(widget)), expected)

    def test_point_on_an_x_clients_button(self):
        # Xwayland's clients place their elements on the screen themselves.
        rect = next(w for w in self.session.window_tree() if w.get("name") == X_TITLE)["rect"]
        center = (rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2)
        # Once the client has laid its window out at the size sway gave it.
        deadline = time.monotonic() + 60
        while (answer := self.inspect(*center)).get("status") != "identified" and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(answer, {"status": "identified", "role": "AXButton", "name": "X Button",
                                  "application": X_APPLICATION, "window": X_TITLE})

    def test_focus_on_a_text_field(self):
        # Found, and kept to itself as every GTK 4 field of one line.
        self.focus("entry")
        self.assertEqual(self.inspect("--focus"), {"protected": True})
        self.assertNotIn(NAME_TEXT, self.last_line)

    def test_focus_follows_the_compositor_to_a_client_without_elements(self):
        # The entry keeps its focus within its window when foot takes the
        # keyboard; foot is on no accessibility bus.
        self.focus("entry")
        self.sway("[app_id=foot] focus")
        self.assertEqual(self.inspect("--focus"), {"status": "unavailable"})

    def test_password_field_reveals_nothing(self):
        # A password entry, and an entry whose text is hidden, which GTK 4
        # calls a plain text field and whose text it gives out in clear.
        for field in ("password", "hidden"):
            with self.subTest(field=field):
                self.assert_secret_kept(field)


class QtAccessibilityTest(SwayAccessibilityCase):
    """A Qt 6 application on Wayland, which places its elements within its
    window as GTK 4 does, and tells a password field apart."""

    criteria = f'[title="{qt6_test_app.TITLE}"]'

    @classmethod
    def setUpClass(cls):
        cls.session = WaylandSession().__enter__()
        cls.addClassCleanup(cls.session.__exit__)
        cls.session.start_accessibility_bus()
        cls.session.start_keyboard()
        cls.app = Qt6Application(dict(cls.session.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                                      QT_QPA_PLATFORM="wayland"), prefix=USER, timeout=60)
        cls.addClassCleanup(cls.app.close)
        cls.session.wait_for_windows(1)
        cls.float_at_place()
        cls.wait_until_accessible()

    def test_listed_with_its_title_and_bounds(self):
        windows = self.inspect("--windows")["windows"]
        self.assertEqual([w["title"] for w in windows], [qt6_test_app.TITLE])
        # sway's title bar lies above the window's bounds.
        rect = self.app_window()["rect"]
        self.assertEqual(rect["x"], PLACE[0])
        self.assertEqual({k: windows[0][k] for k in ("x", "y", "width", "height")},
                         {k: rect[k] for k in ("x", "y", "width", "height")})

    def test_point_on_a_button_and_a_text_field(self):
        element = {"status": "identified", "application": qt6_test_app.APPLICATION_NAME,
                   "window": qt6_test_app.TITLE}
        cases = [
            ("button", {**element, "role": "AXButton", "name": "Press Qt"}),
            ("entry", {**element, "role": "AXTextField", "name": "Name:"}),
        ]
        for widget, expected in cases:
            with self.subTest(widget=widget):
                self.assertEqual(self.inspect(*self.center(widget)), expected)

    def test_focus_on_a_text_field(self):
        self.focus("entry")
        self.assertEqual(self.inspect("--focus"), {"application": qt6_test_app.APPLICATION_NAME, "name": "Name:",
                                                   "protected": False, "role": "AXTextField",
                                                   "value": qt6_test_app.NAME_TEXT})

    def test_password_field_reveals_nothing(self):
        self.assert_secret_kept("password")


if __name__ == "__main__":
    unittest.main()
