"""kavlin-accessibility on the headless KDE Plasma session (KWin's virtual
backend): a native Wayland GTK 4 application (our fixture) beside a
GTK 3 X client through Xwayland. The windows come from KWin, through a
script the program loads into it; the elements from the accessibility bus,
a Wayland client's placed within its window as KWin says where that is. The
program runs as the session's user, as on a desktop."""
import json
import subprocess
import time
import unittest

from gtk4_test_app import APPLICATION_NAME, TITLE, Gtk4Application
from kde_session import USER, KdeSession

SECRET = "s3cret-Kavlin-42"
X_TITLE = "Kavlin X Client"
X_APPLICATION = "kavlin-x-client"
X_CLIENT = f"""
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
GLib.set_prgname("{X_APPLICATION}")
window = Gtk.Window(title="{X_TITLE}")
window.set_default_size(300, 200)
# Away from the middle, where KWin places the GTK 4 window over it.
window.move(40, 40)
window.add(Gtk.Button(label="X Button", halign=Gtk.Align.CENTER, valign=Gtk.Align.CENTER))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


class KdeAccessibilityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = KdeSession().start()
        cls.addClassCleanup(cls.session.stop)
        # On the accessibility bus, unlike the session's usual X clients.
        cls.session.start_client([*USER, "/usr/bin/python3", "-c", X_CLIENT],
                                 env=dict(cls.session.x_client_env(), NO_AT_BRIDGE="0"))
        cls.app = Gtk4Application(dict(cls.session.env, GDK_BACKEND="wayland"), prefix=USER, timeout=60)
        cls.addClassCleanup(cls.app.close)
        # A busy machine slows GTK's start and its joining the accessibility
        # bus.
        deadline = time.monotonic() + 60
        while (answer := cls.inspect(*cls.center("button"))).get("status") != "identified":
            if time.monotonic() > deadline:
                raise AssertionError(f"the GTK 4 application never became accessible: {answer}")
            time.sleep(0.2)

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
        """The middle of a widget of the GTK 4 window on the screen: its box
        within the window, at the place of the window's client area as KWin
        reports it to the test's own script (KWin 5.27 leaves GTK to draw its
        own decoration; KWin 6.3 draws one around the window)."""
        box = cls.app.layout["widgets"][widget]
        client = cls.session.window(TITLE)["client"]
        return client["x"] + box["x"] + box["width"] // 2, client["y"] + box["y"] + box["height"] // 2

    def focus(self, widget):
        self.assertEqual(self.app.command({"focus": widget}), {"focused": widget})

    def test_windows_of_wayland_and_x_clients_with_their_bounds(self):
        answer = self.inspect("--windows")
        self.assertEqual(answer["status"], "ok")
        listed = {w["title"]: w for w in answer["windows"]}
        self.assertEqual(set(listed), {TITLE, X_TITLE})
        for title in (TITLE, X_TITLE):
            with self.subTest(window=title):
                ours = listed[title]
                self.assertEqual({k: ours[k] for k in ("x", "y", "width", "height")},
                                 {k: self.session.window(title)[k] for k in ("x", "y", "width", "height")})
                self.assertEqual(self.inspect("--window", ours["id"]),
                                 {"status": "ok", "onScreen": True,
                                  **{k: ours[k] for k in ("x", "y", "width", "height")}})
        self.assertEqual(listed[TITLE]["app"], "python3")
        # The X client keeps its X window id.
        search = subprocess.run([*USER, "xdotool", "search", "--name", X_TITLE], env=self.session.x_client_env(),
                                capture_output=True, text=True, timeout=20)
        self.assertIn(listed[X_TITLE]["id"], search.stdout.split(), search.stderr)

    def test_point_on_a_button_of_each_client(self):
        x_client = self.session.window(X_TITLE)["client"]
        x_center = (x_client["x"] + x_client["width"] // 2, x_client["y"] + x_client["height"] // 2)
        cases = [
            (self.center("button"), {"status": "identified", "role": "AXButton", "name": "Press Me",
                                     "application": APPLICATION_NAME, "window": TITLE}),
            (x_center, {"status": "identified", "role": "AXButton", "name": "X Button",
                        "application": X_APPLICATION, "window": X_TITLE}),
        ]
        for point, expected in cases:
            with self.subTest(point=point):
                # The X client lays its window out at the size KWin gave it.
                deadline = time.monotonic() + 30
                while (answer := self.inspect(*point)) != expected and time.monotonic() < deadline:
                    time.sleep(0.2)
                self.assertEqual(answer, expected)

    def test_focus_on_a_text_field(self):
        # Found, and kept to itself as every GTK 4 field of one line.
        self.focus("entry")
        self.assertEqual(self.inspect("--focus"), {"protected": True})

    def test_password_field_reveals_nothing(self):
        for field in ("password", "hidden"):
            with self.subTest(field=field):
                self.assertEqual(self.app.command({"set": field, "text": SECRET}), {"set": field})
                self.focus(field)
                lines = []
                for args in (self.center(field), ("--focus",), ("--windows",)):
                    answer = self.inspect(*args)
                    lines.append(self.last_line)
                    if args[0] != "--windows":
                        self.assertEqual(answer, {"protected": True}, args)
                for line in lines:
                    self.assertNotIn(SECRET, line)
                    self.assertNotIn("\u25cf", line)


if __name__ == "__main__":
    unittest.main()
