"""kavlin-accessibility on the headless GNOME session (GNOME 43 and 48): a native Wayland GTK
4 application (our fixture) beside a GTK 3 X client through Xwayland.
gnome-shell tells an ordinary program no windows: the GTK 4 window comes from
the accessibility bus, with its title and size but no place; the X client's
from X11, with its place. The program runs as the session's user."""
import json
import shutil
import subprocess
import time
import unittest

from gnome_session import ESCAPE, USER, GnomeSession, RemoteDesktop
from gtk4_test_app import APPLICATION_NAME, NAME_TEXT, TITLE, Gtk4Application
from kavlin import binary

SECRET = "s3cret-Kavlin-42"
X_TITLE = "Kavlin X Client"
X_CLIENT = f"""
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="{X_TITLE}")
window.set_default_size(300, 200)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


class GnomeAccessibilityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = GnomeSession().start()
        cls.addClassCleanup(cls.session.stop)
        # The session's user may not reach the build folder.
        cls.program = cls.session.dir / "kavlin-accessibility"
        shutil.copy(binary("kavlin-accessibility"), cls.program)
        cls.program.chmod(0o755)
        cls.session.start_client(["/usr/bin/python3", "-c", X_CLIENT], env=cls.session.x_client_env())
        cls.app = Gtk4Application(cls.session.env, prefix=USER, timeout=60)
        cls.addClassCleanup(cls.app.close)
        # A keyboard, as a person's desktop has: GTK 4.18 (GNOME 48) marks a
        # window active, and its focused element focused, only once the
        # window has the keyboard. A key also leaves the shell's overview.
        cls.keyboard = RemoteDesktop(cls.session)
        cls.addClassCleanup(cls.keyboard.close)
        cls.keyboard.press_key(ESCAPE)
        # A busy machine slows GTK's start and its joining the accessibility
        # bus.
        deadline = time.monotonic() + 60
        while {TITLE, X_TITLE} - {w["title"] for w in cls.inspect("--windows")["windows"]}:
            if time.monotonic() > deadline:
                raise AssertionError(f"the windows were never listed: {cls.inspect('--windows')}")
            time.sleep(0.2)

    @classmethod
    def inspect(cls, *args):
        """One run, as the session's user: its one line, parsed; the line
        itself is kept in `last_line`."""
        done = subprocess.run([*USER, str(cls.program), *map(str, args)], env=cls.session.env,
                              capture_output=True, timeout=20, stdin=subprocess.DEVNULL)
        if done.returncode != 0 or done.stderr or done.stdout.count(b"\n") != 1:
            raise AssertionError(f"{args}: exit {done.returncode}, stdout {done.stdout!r}, stderr {done.stderr!r}")
        cls.last_line = done.stdout.decode()
        return json.loads(done.stdout)

    def focus_lines(self, expected):
        """The lines of `--focus` until it answers `expected`: GTK 4 tells the
        accessibility bus of a moved focus a moment after the widget has it,
        and the focus meanwhile is nowhere."""
        lines = []
        deadline = time.monotonic() + 10
        while (answer := self.inspect("--focus")) != expected:
            lines.append(self.last_line)
            self.assertLess(time.monotonic(), deadline, f"focus answered {answer}")
            time.sleep(0.05)
        return lines + [self.last_line]

    def test_windows_say_the_place_only_where_the_desktop_tells_it(self):
        windows = self.inspect("--windows")["windows"]
        by_title = {w["title"]: w for w in windows}
        ours = by_title[TITLE]
        self.assertEqual(ours, {"id": ours["id"], "app": APPLICATION_NAME, "title": TITLE,
                                **self.app.layout["window"]})
        self.assertEqual(self.inspect("--window", ours["id"]),
                         {"status": "ok", "onScreen": True, **self.app.layout["window"]})
        # The X client's place comes from X11.
        self.assertEqual(set(by_title[X_TITLE]), {"id", "app", "title", "x", "y", "width", "height"})
        # The shell's own stage is no application's window.
        self.assertEqual(len(windows), 2, windows)
        # No window tells where it lies, so no point is answered by a guess.
        self.assertEqual(self.inspect(640, 360), {"status": "no-element"})

    def test_focus_on_a_text_field(self):
        # Found, and kept to itself: GTK 4 does not tell an entry whose text
        # is hidden from another.
        self.assertEqual(self.app.command({"focus": "entry"}), {"focused": "entry"})
        for line in self.focus_lines({"protected": True}):
            self.assertNotIn(NAME_TEXT, line)

    def test_password_field_reveals_nothing(self):
        for field in ("password", "hidden"):
            with self.subTest(field=field):
                self.assertEqual(self.app.command({"set": field, "text": SECRET}), {"set": field})
                self.assertEqual(self.app.command({"focus": field}), {"focused": field})
                focus_lines = self.focus_lines({"protected": True})
                self.inspect("--windows")
                for line in focus_lines + [self.last_line]:
                    self.assertNotIn(SECRET, line)
                    self.assertNotIn("\u25cf", line)


if __name__ == "__main__":
    unittest.main()
