"""Presses on a headless GNOME session, told to the recorder by this project's
GNOME Shell extension: a native GTK 4 window (Wayland, maximised below the
top bar) is pressed with the left and the right button and dragged across
through mutter's RemoteDesktop, and the events file holds each press and
release where and when it was sent, on the display and on a recorded
window. A recorder killed outright is sent nothing more."""
import json
import os
import re
import signal
import subprocess
import threading
import time

import test_gnome_recording as recording
from gnome_session import CLICKS, ESCAPE, HEIGHT, USER, WIDTH, RemoteDesktop, wait_until
from kavlin import RecorderProcess, recorder_configuration

LEFT, RIGHT = 0x110, 0x111  # evdev's BTN_LEFT and BTN_RIGHT, as RemoteDesktop takes them
EVENTS_FILE_BUTTON = {LEFT: 1, RIGHT: 2}
# One frame at 60 frames a second, in milliseconds.
FRAME_MS = 1000 / 60

# A native Wayland client, maximised, that says once it is shown and then
# each press it gets, one JSON line each.
CLICK_WINDOW = """
import json, sys
import gi
gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk

def say(message):
    sys.stdout.write(json.dumps(message) + "\\n")
    sys.stdout.flush()

def activate(app):
    window = Gtk.ApplicationWindow(application=app, title="clicks")
    area = Gtk.DrawingArea()
    area.set_draw_func(lambda a, cr, w, h: (cr.set_source_rgb(0, 1, 0), cr.paint()))
    window.set_child(area)
    presses = Gtk.GestureClick(button=0)
    presses.connect("pressed", lambda g, n, x, y: say({"pressed": g.get_current_button()}))
    area.add_controller(presses)
    window.maximize()
    window.present()

    def shown():
        if window.get_mapped() and window.is_maximized() and area.get_height() > 1:
            say({"shown": [window.get_width(), window.get_height()]})
            return False
        return True
    GLib.timeout_add(20, shown)

app = Gtk.Application(application_id="org.kavlin.ClickWindow")
app.connect("activate", activate)
app.run([])
"""


class LineReader:
    """The JSON lines of a child's standard output, read as they come and
    waited for with a deadline."""

    def __init__(self, stream):
        self.lines = []
        self._ended = False
        self._changed = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for text in stream:
            with self._changed:
                self.lines.append(json.loads(text))
                self._changed.notify_all()
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def wait_for(self, condition, timeout, what):
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.lines:
                    if condition(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self._ended:
                    raise AssertionError(f"{what} within {timeout} s: {self.lines}")
                self._changed.wait(left)


class BusMonitor:
    """Every Button signal on the session's bus, with its destination and
    its arguments, seen by dbus-monitor: a client of the bus beside the
    watchers."""

    HEADER = re.compile(r"^signal .*-> destination=(\S+) .*member=(\S+)")
    ARGUMENT = re.compile(r"^\s+(uint32|boolean|double|uint64) (\S+)")

    def __init__(self, env):
        self.buttons = []  # (destination, [button, pressed, x, y, time]) in order
        self._ready = False
        self._changed = threading.Condition()
        self.process = subprocess.Popen(
            ["dbus-monitor", "--session", f"type='signal',interface='{CLICKS['Interface']}',member='{CLICKS['Button']}'"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        # A monitor is told it lost its own name once it monitors.
        with self._changed:
            if not self._changed.wait_for(lambda: self._ready, 20):
                self.close()
                raise AssertionError("dbus-monitor did not start monitoring within 20 s")

    def _read(self):
        current = None
        for line in self.process.stdout:
            header = self.HEADER.match(line)
            argument = self.ARGUMENT.match(line)
            with self._changed:
                if header and header.group(2) == "NameLost":
                    self._ready = True
                elif header and header.group(2) == CLICKS["Button"]:
                    current = (header.group(1), [])
                    self.buttons.append(current)
                elif argument and current:
                    kind, value = argument.groups()
                    current[1].append(value == "true" if kind == "boolean" else float(value) if kind == "double"
                                      else int(value))
                self._changed.notify_all()

    def wait_for(self, destination, count, timeout=20):
        """Until `count` whole Button signals have gone to `destination` (to
        anyone: None); all seen so far."""
        def seen():
            return sum(1 for to, arguments in self.buttons
                       if destination in (None, to) and len(arguments) == 5) >= count
        with self._changed:
            if not self._changed.wait_for(seen, timeout):
                raise AssertionError(f"{count} Button signals to {destination} were not seen within {timeout} s: "
                                     f"{self.buttons}")
            return list(self.buttons)

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class GnomeClicksTest(recording.GnomeTestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = recording.GnomeSession().start()
        try:
            env = dict(cls.session.env, GDK_BACKEND="wayland")
            cls.window = subprocess.Popen([*USER, "/usr/bin/python3", "-c", CLICK_WINDOW], env=env,
                                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            cls.session.clients.append(cls.window)
            cls.window_lines = LineReader(cls.window.stdout)
            cls.pointer = RemoteDesktop(cls.session)
            # The shell starts in its overview; a key leaves it.
            cls.pointer.press_key(ESCAPE)
            cls.chooser_answered = set()
            size = cls.window_lines.wait_for(lambda line: "shown" in line, 60, "the GTK 4 window was not shown")
            # Maximised below the top bar, at the left edge.
            cls.window_width, cls.window_height = size["shown"]
            cls.top_bar = HEIGHT - cls.window_height
        except BaseException:
            cls.session.stop()
            raise

    def send(self, button, pressed):
        """The moment, on CLOCK_MONOTONIC, at which the press or release was
        sent."""
        sent = time.monotonic()
        self.pointer.button(button, pressed)
        return sent

    def click(self, button, x, y):
        """A move to x, y, then a press and release 100 ms apart, like a
        person's; the moments they were sent."""
        self.pointer.move_to(x, y)
        time.sleep(0.2)
        pressed = self.send(button, True)
        time.sleep(0.1)
        released = self.send(button, False)
        time.sleep(0.2)
        return pressed, released

    def window_got(self, since, button, count):
        """Until the GTK 4 window has had `count` presses of the X `button`
        after its first `since` lines: the presses reached the native
        window, not the shell."""
        self.window_lines.wait_for(
            lambda _: sum(1 for line in self.window_lines.lines[since:] if line.get("pressed") == button) >= count,
            20, f"the GTK 4 window did not get {count} presses of button {button}")

    def record_presses(self, place, **overrides):
        """A recording while the left and the right button are clicked and
        the left one drags across; `place` turns a monitor pixel into the
        fraction of the recorded area the events file gives. Returns the
        events document and, per press and release sent, (button, pressed,
        x, y, moment)."""
        said = len(self.window_lines.lines)
        monitor = BusMonitor(self.session.env)
        self.addCleanup(monitor.close)
        recorder, prepared = self.start_recording(captureInput=True, **overrides)
        self.assertTrue(prepared["inputActive"], "the extension answers: every press is seen")
        signalled = time.monotonic()
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        resumed = time.monotonic()
        sent = []
        for button, x, y in ((LEFT, 300, 200), (RIGHT, 900, 500)):
            down, up = self.click(button, x, y)
            sent += [(button, True, x, y, down), (button, False, x, y, up)]
        self.pointer.move_to(400, 400)
        time.sleep(0.2)
        sent.append((LEFT, True, 400, 400, self.send(LEFT, True)))
        drag = [(500, 450), (600, 500), (700, 550)]
        for x, y in drag:
            time.sleep(0.1)
            self.pointer.move_to(x, y)
        time.sleep(0.3)
        sent.append((LEFT, False, 700, 550, self.send(LEFT, False)))
        time.sleep(0.3)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)
        self.assertNotIn("Mouse presses", err)
        document = json.loads((self.folder / "events.json").read_text())

        events = document["events"]
        self.assertEqual([(e["type"], e["button"]) for e in events],
                         [("mouseUp" if not pressed else "mouseDown", EVENTS_FILE_BUTTON[button])
                          for button, pressed, _, _, _ in sent], events)
        for event, (_, _, x, y, _) in zip(events, sent):
            expected = place(x, y)
            self.assertAlmostEqual(event["x"], expected[0], delta=0.5 / WIDTH, msg=f"{event} sent at {x},{y}")
            self.assertAlmostEqual(event["y"], expected[1], delta=0.5 / HEIGHT, msg=f"{event} sent at {x},{y}")
        # The extension told the recorder of each, with the moment mutter
        # handled it (never before it was sent; on a busy machine mutter may
        # handle a RemoteDesktop call some milliseconds late, which is no
        # fault of the recorder's).
        told = monitor.wait_for(None, len(sent))
        self.assertEqual(len(told), len(sent), told)
        self.assertEqual(len({destination for destination, _ in told}), 1, f"one watcher, the recorder: {told}")
        moments = []
        for (_, arguments), (button, pressed, x, y, moment) in zip(told, sent):
            self.assertEqual(arguments[:4], [1 if button == LEFT else 3, pressed, x, y], told)
            self.assertGreaterEqual(arguments[4] / 1e6, moment - 0.002, "told of before it was sent")
            moments.append(arguments[4] / 1e6)
        # Each press's time on the recording is that moment: the first lies
        # between the resume's signal and its line, as the recording's time
        # zero does, and each later one as far from it as its moment is,
        # within a frame.
        first = moments[0]
        self.assertGreaterEqual(events[0]["t"], (first - resumed) * 1000 - FRAME_MS, events[0])
        self.assertLessEqual(events[0]["t"], (first - signalled) * 1000 + FRAME_MS, events[0])
        for event, moment in zip(events, moments):
            self.assertAlmostEqual(event["t"] - events[0]["t"], (moment - first) * 1000, delta=FRAME_MS,
                                   msg=f"{event}, which happened {(moment - first) * 1000:.1f} ms after the first")
        # The drag's path lies between its press and release.
        press, release = events[4], events[5]
        during = [s for s in document["cursor"] if press["t"] < s["t"] < release["t"]]
        for x, y in drag:
            expected = place(x, y)
            self.assertTrue(any(abs(s["x"] - expected[0]) * WIDTH <= 1 and abs(s["y"] - expected[1]) * HEIGHT <= 1
                                for s in during), f"no sample at {x},{y} during the drag: {during}")
        self.window_got(said, 1, 2)
        self.window_got(said, 3, 1)
        return document

    def test_presses_and_a_drag_over_a_native_window_on_the_display(self):
        self.record_presses(lambda x, y: (x / WIDTH, y / HEIGHT))

    def test_presses_and_a_drag_over_a_native_window_recorded_alone(self):
        window_id = self.listed_window("clicks")
        self.assertGreaterEqual(window_id, 1 << 31, "a native Wayland window")
        top_bar = self.top_bar
        self.record_presses(lambda x, y: (x / self.window_width, (y - top_bar) / self.window_height),
                            windowId=window_id)

    def test_a_press_over_an_x_client_is_recorded_once(self):
        """X11's tap sees it through Xwayland too: it is not added again."""
        x_client = self.session.start_client([*USER, "/usr/bin/python3", "-c", recording.RED_X_WINDOW],
                                             env=self.session.x_client_env())
        try:
            wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^red$"],
                                              env=self.session.env, capture_output=True).returncode == 0,
                       30, "the X client's window did not show")
            recorder, prepared = self.start_recording(captureInput=True)
            self.assertTrue(prepared["inputActive"])
            recorder.signal(signal.SIGCONT)
            recorder.wait_for("recordingResumed")
            self.click(LEFT, 640, 400)
            recorder.signal(signal.SIGINT)
            code, err = recorder.finish(timeout=60)
            self.assertEqual(code, 0, err)
        finally:
            x_client.kill()
            x_client.wait(timeout=10)
        events = json.loads((self.folder / "events.json").read_text())["events"]
        self.assertEqual([(e["type"], e["button"]) for e in events], [("mouseDown", 1), ("mouseUp", 1)], events)

    def test_a_recorder_killed_outright_is_sent_nothing_more(self):
        """The extension forgets a watcher that left the bus without a word.
        The test is a second watcher, so that each press is seen to be sent,
        and a bus monitor sees to whom."""
        from gi.repository import Gio, GLib
        monitor = BusMonitor(self.session.env)
        watcher = Gio.DBusConnection.new_for_address_sync(
            self.session.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        try:
            recorder, prepared = self.start_recording(captureInput=True)
            self.assertTrue(prepared["inputActive"])
            watcher.call_sync(CLICKS["BusName"], CLICKS["ObjectPath"], CLICKS["Interface"], CLICKS["Watch"], None,
                              GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 10000, None)
            me = watcher.get_unique_name()
            self.click(LEFT, 640, 400)
            seen = monitor.wait_for(me, 2)
            others = {destination for destination, _ in seen if destination != me}
            self.assertEqual(len(others), 1, f"the recorder was not sent the press and release alone: {seen}")
            recorder_name = others.pop()

            recorder.process.kill()
            recorder.finish(timeout=30)
            wait_until(lambda: not watcher.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "NameHasOwner",
                                                 GLib.Variant("(s)", (recorder_name,)), GLib.VariantType("(b)"),
                                                 Gio.DBusCallFlags.NONE, 10000, None).unpack()[0],
                       20, f"the killed recorder's name {recorder_name} stayed on the bus")
            before = len(monitor.wait_for(me, 2))
            # Two clicks: once the second's signals to this watcher are seen,
            # every signal of the first has gone by the monitor.
            self.click(LEFT, 600, 380)
            self.click(RIGHT, 620, 390)
            after = monitor.wait_for(me, 6)[before:]
            self.assertEqual({destination for destination, _ in after}, {me},
                             f"Button signals after the recorder was killed: {after}")
        finally:
            monitor.close()
            watcher.close_sync(None)


if __name__ == "__main__":
    import unittest
    unittest.main()
