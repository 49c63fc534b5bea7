"""kavlin-accessibility against a real GTK 3 application under Xvfb, on a real
session bus and accessibility bus."""
import json
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from gtk_test_app import APPLICATION_NAME, LONG_TEXT_CLUSTERS, MAIN_TITLE, SECOND_TITLE, Application
from kavlin import Services, binary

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


def accessibility_switch(env):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                          "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Get", "org.a11y.Status",
                          "IsEnabled"], env=env, check=True, capture_output=True, text=True).stdout
    return "true" in out


class GtkApplicationCase(unittest.TestCase):
    """One private display, session bus and test application per class."""

    @classmethod
    def setUpClass(cls):
        services = Services()
        cls.env = services.__enter__().env
        cls.addClassCleanup(services.__exit__, None, None, None)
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


if __name__ == "__main__":
    unittest.main()
