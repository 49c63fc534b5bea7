"""kavlin-accessibility against real GTK 3 and Qt 5 applications under Xvfb,
on a real session bus and accessibility bus: our own GTK test application,
and programs from Debian packages (gtk3-demo, gtk3-widget-factory, zenity,
Qt's line edits example)."""
import json
import os
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from gtk_test_app import APPLICATION_NAME, LONG_TEXT_CLUSTERS, MAIN_TITLE, SECOND_TITLE, Application
from kavlin import Services, binary
from screen_elements import (QT_EXAMPLES, center, click, inside, viewable_windows, wait_for_element, wait_for_popup,
                             wait_for_window, wait_until_on_the_accessibility_bus, x_geometry, x_stacking)

SECRET = "s3cret-Kavlin-42"


def inspect(env, *args, timeout=10):
    """Runs the program once; checks its exit code, its silent standard error
    and its one output line; returns the answer and the wall time."""
    start = time.monotonic()
    result = subprocess.run([binary("kavlin-accessibility"), *map(str, args)], env=env, capture_output=True,
                            timeout=timeout, stdin=subprocess.DEVNULL)
    elapsed = time.monotonic() - start
    if result.returncode != 0 or result.stderr or result.stdout.count(b"\n") != 1:
        raise AssertionError(f"{args}: exit {result.returncode}, stdout {result.stdout!r}, stderr {result.stderr!r}")
    return json.loads(result.stdout), elapsed, result.stdout.decode()


def accessibility_switch(env):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                          "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Get", "org.a11y.Status",
                          "IsEnabled"], env=env, check=True, capture_output=True, text=True).stdout
    return "true" in out


class DisplayCase(unittest.TestCase):
    """A private display and session bus per class, in `cls.env`."""

    @classmethod
    def setUpClass(cls):
        services = Services()
        cls.env = services.__enter__().env
        cls.addClassCleanup(services.__exit__, None, None, None)


class GtkApplicationCase(DisplayCase):
    """The test application on the class's display."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.app = Application(cls.env)
        cls.addClassCleanup(cls.app.close)
        # The application joins the accessibility bus shortly after its
        # windows appear.
        deadline = time.monotonic() + 10
        while True:
            answer, _, _ = inspect(cls.env, *cls.app.center("save"))
            if answer.get("status") == "identified":
                break
            if time.monotonic() > deadline:
                raise AssertionError(f"the test application never became accessible: {answer}")
            time.sleep(0.2)

    def focus(self, widget):
        self.assertEqual(self.app.command({"focus": widget}), {"focused": widget})


class WindowsAndElements(GtkApplicationCase):
    def test_window_list_and_bounds_match_the_x_server(self):
        answer, _, _ = inspect(self.env, "--windows")
        self.assertEqual(answer["status"], "ok")
        listed = {int(w["id"]): w for w in answer["windows"]}
        ours = {self.app.layout["windows"][k]["xid"]: title for k, title in
                (("main", MAIN_TITLE), ("second", SECOND_TITLE))}
        self.assertEqual(set(ours) - set(listed), set())
        executable = Path(f"/proc/{self.app.pid}/comm").read_text().strip()
        for xid, title in ours.items():
            with self.subTest(title=title):
                record = listed[xid]
                self.assertIsInstance(record["id"], str)
                self.assertEqual(record["title"], title)
                self.assertIn(record["app"], (executable, APPLICATION_NAME))
                geometry = x_geometry(self.env, xid)
                self.assertEqual({k: record[k] for k in geometry}, geometry)

                bounds, _, _ = inspect(self.env, "--window", xid)
                self.assertEqual(bounds, {"status": "ok", "onScreen": True, **geometry})
        # Front to back, as the X server stacks them.
        stacking = [w for w in x_stacking(self.env) if w in listed]
        self.assertEqual([int(w["id"]) for w in answer["windows"]], stacking)

    def test_point_names_the_control_its_window_and_application(self):
        cases = [
            ("save", "AXButton", "Save", MAIN_TITLE),
            ("open", "AXButton", "Open File", MAIN_TITLE),
            ("entry", "AXTextField", "Name:", MAIN_TITLE),
            ("note", "AXStaticText", "Just a note", MAIN_TITLE),
            ("second_button", "AXButton", "Second Button", SECOND_TITLE),
        ]
        for widget, role, name, window in cases:
            with self.subTest(widget=widget):
                # The windows overlap: raise the one that holds the widget.
                self.focus("second_button" if window == SECOND_TITLE else "save")
                answer, _, _ = inspect(self.env, *self.app.center(widget))
                self.assertEqual(answer, {"status": "identified", "role": role, "name": name,
                                          "application": APPLICATION_NAME, "window": window})

    def test_overlap_is_decided_by_the_x_stacking_order(self):
        main = self.app.layout["windows"]["main"]
        second = self.app.layout["windows"]["second"]
        # A point inside both windows.
        x = (second["x"] + main["x"] + main["width"]) // 2
        y = (second["y"] + main["y"] + main["height"]) // 2
        for raised, title in (("second_button", SECOND_TITLE), ("save", MAIN_TITLE)):
            with self.subTest(raised=raised):
                self.focus(raised)
                answer, _, _ = inspect(self.env, x, y)
                self.assertEqual(answer["window"], title)

    def test_password_field_reveals_nothing(self):
        self.focus("password")
        subprocess.run(["xdotool", "type", "--delay", "10", SECRET], env=self.env, check=True)
        deadline = time.monotonic() + 5
        while self.app.command({"text": "password"})["text"] != SECRET:
            self.assertLess(time.monotonic(), deadline, "the typed text never reached the password field")
            time.sleep(0.1)

        point, _, point_line = inspect(self.env, *self.app.center("password"))
        focused, _, focus_line = inspect(self.env, "--focus")
        _, _, windows_line = inspect(self.env, "--windows")
        self.assertEqual(point, {"protected": True})
        self.assertEqual(focused, {"protected": True})
        for line in (point_line, focus_line, windows_line):
            self.assertNotIn(SECRET, line)
            self.assertNotIn("\u25cf", line)  # the bullets that stand for its characters

        # Its label is an ordinary label.
        label_x = self.app.layout["widgets"]["password"]["x"] - 40
        label, _, _ = inspect(self.env, label_x, self.app.center("password")[1])
        self.assertEqual((label["role"], label["name"]), ("AXStaticText", "Password:"))

    def test_focus_reports_the_value_cut_to_120_characters(self):
        self.focus("entry")
        answer, _, _ = inspect(self.env, "--focus")
        self.assertEqual(answer, {"protected": False, "name": "", "role": "AXTextField",
                                  "application": APPLICATION_NAME, "value": "".join(LONG_TEXT_CLUSTERS[:120])})

        self.focus("save")
        answer, _, _ = inspect(self.env, "--focus")
        self.assertEqual(answer, {"protected": False, "name": "Save", "role": "AXButton",
                                  "application": APPLICATION_NAME, "value": ""})

    def test_stopped_application_is_answered_within_two_seconds(self):
        self.focus("save")
        os.kill(self.app.pid, signal.SIGSTOP)
        try:
            point, point_time, _ = inspect(self.env, *self.app.center("save"))
            focused, focus_time, _ = inspect(self.env, "--focus")
        finally:
            os.kill(self.app.pid, signal.SIGCONT)
        # An application is given up to a second to answer its first call,
        # as one that has just started may need.
        self.assertLess(point_time, 2.0)
        self.assertLess(focus_time, 2.0)
        self.assertIn(point.get("status"), ("no-element", "no-label"))
        self.assertEqual(focused, {"status": "unavailable"})

    def test_a_stopped_application_in_the_background_leaves_the_focus_answered(self):
        other = subprocess.Popen(["zenity", "--info", "--title", "Kavlin Background", "--text", "Stopped"],
                                 env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        wait_for_window(self.env, "Kavlin Background")
        wait_for_element(self.env, "zenity", "push button", "OK")
        self.focus("save")
        os.kill(other.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, other.pid, signal.SIGCONT)
        focused, elapsed, _ = inspect(self.env, "--focus")
        self.assertEqual(focused, {"protected": False, "name": "Save", "role": "AXButton",
                                   "application": APPLICATION_NAME, "value": ""})
        self.assertLess(elapsed, 2.0)

    def test_without_any_bus_the_answer_is_permission_denied(self):
        with tempfile.TemporaryDirectory() as empty:
            env = {k: v for k, v in self.env.items()
                   if k not in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS")}
            env["XDG_RUNTIME_DIR"] = empty
            for args in (self.app.center("save"), ("--focus",), ("not", "numbers")):
                with self.subTest(args=args):
                    answer, _, _ = inspect(env, *args)
                    self.assertEqual(answer, {"status": "permission-denied"})


class InaccessibleWindowOnTop(GtkApplicationCase):
    def test_a_window_without_accessibility_hides_what_is_beneath(self):
        # The same application once more, without its accessibility bridge:
        # its windows cover the first one's exactly.
        hidden = Application({**self.env, "NO_AT_BRIDGE": "1"})
        self.addCleanup(hidden.close)
        answer, _, _ = inspect(self.env, *self.app.center("save"))
        self.assertEqual(answer, {"status": "no-element"})
        listed, _, _ = inspect(self.env, "--windows")
        self.assertEqual(int(listed["windows"][0]["id"]), hidden.layout["windows"]["second"]["xid"])


class WarmUp(GtkApplicationCase):
    def test_unlabelled_point_turns_the_accessibility_switch_on_once(self):
        self.assertFalse(accessibility_switch(self.env))
        # The main window's empty area: its filler has no label.
        main = self.app.layout["windows"]["main"]
        blank = (main["x"] + main["width"] - 20, main["y"] + 10)

        first, first_time, _ = inspect(self.env, *blank)
        self.assertEqual(first, {"status": "no-label", "application": APPLICATION_NAME, "window": MAIN_TITLE})
        self.assertGreaterEqual(first_time, 0.8)
        self.assertTrue(accessibility_switch(self.env))

        # Once it is on there is nothing to switch and no wait.
        second, second_time, _ = inspect(self.env, *blank)
        self.assertEqual(second, first)
        self.assertLess(second_time, 0.5)


class ApplicationCase(DisplayCase):
    """Programs started one at a time on the class's display."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.qt_env = {**cls.env, "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

    def start(self, command, env=None):
        process = subprocess.Popen(command, env=env or self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            process.kill()
            process.wait()
            # The next test starts from an empty screen.
            deadline = time.monotonic() + 10
            while any(title for _, title, _, _ in viewable_windows(self.env)):
                self.assertLess(time.monotonic(), deadline, "the application's windows did not go away")
                time.sleep(0.05)
        self.addCleanup(stop)
        return process

    def point(self, x, y):
        answer, _, _ = inspect(self.env, x, y)
        return answer

    def wait_until_gone(self, title):
        deadline = time.monotonic() + 10
        while any(shown == title for _, shown, _, _ in viewable_windows(self.env)):
            self.assertLess(time.monotonic(), deadline, f"the window {title!r} did not go away")
            time.sleep(0.05)


class RealApplications(ApplicationCase):
    """Programs from Debian packages that nobody here wrote."""

    def test_gtk_menu_of_a_menu_bar_and_its_submenu(self):
        self.start(["gtk3-demo", "--run=menus"])
        wait_for_window(self.env, "Menus")
        foo = wait_for_element(self.env, "gtk3-demo", "menu", "foo")
        click(self.env, *center(foo))
        popup = wait_for_popup(self.env)
        item = wait_for_element(self.env, "gtk3-demo", "menu", "item  3 - 2", lambda box: inside(box, popup))
        # The Flip button lies beneath the open menu. GTK gives an item that
        # opens a submenu the role of a menu; it is an item all the same.
        self.assertEqual(self.point(*center(item)), {"status": "identified", "role": "AXMenuItem",
                                                     "name": "item  3 - 2", "application": "gtk3-demo",
                                                     "window": "Menus"})

        # Its submenu pops up over the first one.
        subprocess.run(["xdotool", "mousemove", *map(str, center(item))], env=self.env, check=True)
        inner = wait_for_element(self.env, "gtk3-demo", "menu", "item  2 - 3", lambda box: not inside(box, popup))
        answer = self.point(*center(inner))
        self.assertEqual((answer["role"], answer["name"]), ("AXMenuItem", "item  2 - 3"))

    def test_gtk_widget_factory_menu_combo_list_and_window_title(self):
        self.start(["gtk3-widget-factory"])
        wait_for_window(self.env, "gtk3-widget-factory")
        expected = {"status": "identified", "application": "gtk3-widget-factory", "window": "gtk3-widget-factory"}

        # Its frame has no accessible name: the window is named by its title.
        toggle = wait_for_element(self.env, "gtk3-widget-factory", "toggle button", "togglebutton")
        self.assertEqual(self.point(*center(toggle)), {**expected, "role": "AXCheckBox", "name": "togglebutton"})

        combo = wait_for_element(self.env, "gtk3-widget-factory", "combo box", "emblem-default-symbolic")
        click(self.env, *center(combo))
        popup = wait_for_popup(self.env)
        entry = wait_for_element(self.env, "gtk3-widget-factory", "menu item", "Benjamin",
                                 lambda box: inside(box, popup))
        self.assertEqual(self.point(*center(entry)), {**expected, "role": "AXMenuItem", "name": "Benjamin"})
        subprocess.run(["xdotool", "key", "Escape"], env=self.env, check=True)

        click(self.env, *center(wait_for_element(self.env, "gtk3-widget-factory", "radio button", "Page 2")))
        click(self.env, *center(wait_for_element(self.env, "gtk3-widget-factory", "menu", "File")))
        popup = wait_for_popup(self.env)
        open_item = wait_for_element(self.env, "gtk3-widget-factory", "menu item", "Open",
                                     lambda box: inside(box, popup))
        # Beneath it lie the toolbar's buttons.
        self.assertEqual(self.point(*center(open_item)), {**expected, "role": "AXMenuItem", "name": "Open"})

    def start_line_edits(self):
        self.start([str(QT_EXAMPLES / "lineedits/lineedits")], self.qt_env)
        wait_for_window(self.env, "Line Edits")
        return wait_for_element(self.env, "lineedits", "text", "Echo")

    def test_qt_focus_combo_list_and_window_title(self):
        echo = self.start_line_edits()
        answer = self.point(*center(echo))
        self.assertEqual(answer, {"status": "identified", "role": "AXTextField", "name": "Echo",
                                  "application": "lineedits", "window": "Line Edits"})

        click(self.env, *center(echo))
        subprocess.run(["xdotool", "type", "--delay", "10", "typed in Qt"], env=self.env, check=True)
        expected = {"protected": False, "name": "Echo", "role": "AXTextField", "application": "lineedits",
                    "value": "typed in Qt"}
        deadline = time.monotonic() + 10
        while (answer := inspect(self.env, "--focus")[0]) != expected:
            self.assertLess(time.monotonic(), deadline, f"focus answered {answer}")
            time.sleep(0.2)

        click(self.env, *center(wait_for_element(self.env, "lineedits", "combo box", "Normal")))
        popup = wait_for_popup(self.env)
        entry = wait_for_element(self.env, "lineedits", "list item", "PasswordEchoOnEdit",
                                 lambda box: box["y"] >= popup["y"] and box["y"] + box["height"] <= popup["y"]
                                 + popup["height"])
        # Beneath the list lie the line edit and the group's title.
        answer = self.point(popup["x"] + popup["width"] // 2, entry["y"] + entry["height"] // 2)
        self.assertEqual(answer, {"status": "identified", "role": "AXRow", "name": "PasswordEchoOnEdit",
                                  "application": "lineedits", "window": "Line Edits"})
        # While the list is open no frame is active: the focus is its current entry.
        focused, _, _ = inspect(self.env, "--focus")
        self.assertEqual(focused, {"protected": False, "name": "Normal", "role": "AXRow", "application": "lineedits",
                                   "value": ""})

    def test_qt_password_field_reveals_nothing(self):
        echo = self.start_line_edits()
        click(self.env, *center(wait_for_element(self.env, "lineedits", "combo box", "Normal")))
        popup = wait_for_popup(self.env)
        entry = wait_for_element(self.env, "lineedits", "list item", "Password",
                                 lambda box: box["y"] >= popup["y"] and box["y"] + box["height"] <= popup["y"]
                                 + popup["height"])
        click(self.env, popup["x"] + popup["width"] // 2, entry["y"] + entry["height"] // 2)
        wait_for_element(self.env, "lineedits", "password text", "Echo")
        click(self.env, *center(echo))
        subprocess.run(["xdotool", "type", "--delay", "10", SECRET], env=self.env, check=True)

        deadline = time.monotonic() + 10
        while (focused := inspect(self.env, "--focus"))[0] != {"protected": True}:
            self.assertLess(time.monotonic(), deadline, f"focus answered {focused[0]}")
            time.sleep(0.2)
        point = inspect(self.env, *center(echo))
        self.assertEqual(point[0], {"protected": True})
        for _, _, line in (focused, point):
            self.assertNotIn(SECRET, line)
            self.assertNotIn("\u25cf", line)

    def test_zenity_password_field_reveals_nothing(self):
        self.start(["zenity", "--password", "--title", "Kavlin Password"])
        wait_for_window(self.env, "Kavlin Password")
        # GTK 4 (zenity 4) calls the field a plain text field: kavlin-accessibility
        # keeps every field of one line of a GTK 4 application to itself.
        field = wait_for_element(self.env, "zenity", ("password text", "text"), "")
        if not field["focused"]:
            click(self.env, *center(field))
        subprocess.run(["xdotool", "type", "--delay", "10", SECRET], env=self.env, check=True)
        time.sleep(0.3)
        point = inspect(self.env, *center(field))
        focused = inspect(self.env, "--focus")
        self.assertEqual(point[0], {"protected": True})
        self.assertEqual(focused[0], {"protected": True})
        for _, _, line in (focused, point):
            self.assertNotIn(SECRET, line)
            self.assertNotIn("\u25cf", line)


# A GTK window filled by one button, whose main loop is busy for a while
# right after the window shows: the first call into it is answered late.
SLOW_START = r"""
import sys, time, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib
GLib.set_prgname("kavlin-slow-start")
window = Gtk.Window(title="Kavlin Slow Start")
window.set_default_size(300, 200)
window.move(400, 300)
window.add(Gtk.Button(label="Slow Button"))
window.connect("map-event", lambda *_: GLib.idle_add(lambda: time.sleep(float(sys.argv[1]))))
window.show_all()
Gtk.main()
"""


NAMELESS = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
GLib.set_prgname("")  # no name on the accessibility bus: the executable's is taken
window = Gtk.Window(title="Kavlin Nameless")
window.add(Gtk.Button(label="Press"))
window.show_all()
Gtk.main()
"""


class ApplicationNames(ApplicationCase):
    def test_an_executable_name_that_is_not_utf8_is_repaired_not_lost(self):
        # Its name in /proc is Latin-1 "café": the bytes of its executable.
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        executable = folder.name.encode() + b"/caf\xe9"
        os.symlink("/usr/bin/python3", executable)
        self.start([executable, "-c", NAMELESS])
        window = wait_for_window(self.env, "Kavlin Nameless")
        deadline = time.monotonic() + 20
        while (answer := self.point(*center(window)))["status"] != "identified":
            self.assertLess(time.monotonic(), deadline, f"the button was never found: {answer}")
            time.sleep(0.2)
        self.assertEqual(answer, {"status": "identified", "role": "AXButton", "name": "Press",
                                  "application": "caf\ufffd", "window": "Kavlin Nameless"})


class JustStarted(ApplicationCase):
    def test_a_dialog_just_started_is_answered_right_every_time(self):
        # Asked half a second after its start, or as soon as it has joined
        # the accessibility bus when that is later: zenity 4 (GTK 4) maps its
        # window some tenths of a second before it joins, and until then no
        # element of it exists to be found.
        # Where its button lies, learnt once from a dialog that has settled.
        command = ["zenity", "--question", "--title", "Kavlin Question", "--text", "Go on?"]
        process = self.start(command)
        window = wait_for_window(self.env, "Kavlin Question")
        button = wait_for_element(self.env, "zenity", "push button", "Yes")
        offset = (center(button)[0] - window["x"], center(button)[1] - window["y"])
        process.kill()
        process.wait()
        self.wait_until_gone("Kavlin Question")

        for run in range(10):
            with self.subTest(run=run):
                started = time.monotonic()
                process = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
                try:
                    window = wait_for_window(self.env, "Kavlin Question")
                    wait_until_on_the_accessibility_bus(self.env, process.pid)
                    time.sleep(max(0.0, started + 0.5 - time.monotonic()))
                    answer = self.point(window["x"] + offset[0], window["y"] + offset[1])
                finally:
                    process.kill()
                    process.wait()
                    self.wait_until_gone("Kavlin Question")
                self.assertEqual(answer, {"status": "identified", "role": "AXButton", "name": "Yes",
                                          "application": "zenity", "window": "Kavlin Question"})

    def test_an_application_slow_to_answer_its_first_call_is_answered(self):
        for busy in (0.4, 0.7):
            with self.subTest(busy=busy):
                process = subprocess.Popen(["/usr/bin/python3", "-c", SLOW_START, str(busy)], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    window = wait_for_window(self.env, "Kavlin Slow Start")
                    answer, elapsed, _ = inspect(self.env, *center(window))
                finally:
                    process.kill()
                    process.wait()
                    self.wait_until_gone("Kavlin Slow Start")
                self.assertEqual(answer, {"status": "identified", "role": "AXButton", "name": "Slow Button",
                                          "application": "kavlin-slow-start", "window": "Kavlin Slow Start"})
                self.assertLess(elapsed, 2.0)


if __name__ == "__main__":
    unittest.main()
