"""The clicks effect (compositor/kwin) in a headless KDE Plasma session
(KWin's virtual backend), as a program of the session uses it over the
session bus: presses and releases sent through KWin's fake input, over a
native Wayland window (GTK 4), over an X client (GTK 3 through Xwayland)
and over the empty desktop, reach the program that watches, each signal
addressed to it alone, and nothing is sent to a program that left the bus
or stopped watching. The bus's monitoring shows every Button signal, to
whomever it was sent. Then the recorder, which watches them: a recording of
the native window has each press and release where and when it was sent;
without the effect it says what to turn on, and has the pointer's path but
no press over the Wayland window."""
import itertools
import json
import signal
import time
import unittest

import test_kde_recording as recording

from clicks_bus import ClicksClient, ClicksMonitor, Watcher, connect, dispatch_arrived, name_has_owner, wait_until
from gi.repository import GLib
from gtk4_test_app import TITLE as WAYLAND_TITLE
from gtk4_test_app import Gtk4Application
from kde_session import (EXTRA_BUTTON, LEFT_BUTTON, MIDDLE_BUTTON, RIGHT_BUTTON, SIDE_BUTTON, USER, KdeSession,
                         KWinPointer)

X_TITLE = "clicked"


def inside(window, avoiding):
    """A point well inside `window`'s client area, outside the frame of the
    window `avoiding`, so that a press there is over `window` whichever of
    the two is on top."""
    area = window["client"]
    other = avoiding
    for fx in (0.25, 0.5, 0.75):
        for fy in (0.25, 0.5, 0.75):
            x, y = int(area["x"] + area["width"] * fx), int(area["y"] + area["height"] * fy)
            if not (other["x"] <= x < other["x"] + other["width"] and other["y"] <= y < other["y"] + other["height"]):
                return x, y
    raise AssertionError(f"no point of {window} lies outside {avoiding}")


class KdeClicksTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.session = KdeSession().start()
        try:
            cls.address = cls.session.env["DBUS_SESSION_BUS_ADDRESS"]
            cls.wayland_app = Gtk4Application(dict(cls.session.env, GDK_BACKEND="wayland"), prefix=USER, timeout=60)
            cls.session.start_client([*USER, "/usr/bin/python3", str(cls.session.dir / "moving_window.py"),
                                      "--title", X_TITLE, "--geometry", "400x300+820+380", "--still", "0,0,1"],
                                     env=cls.session.x_client_env())
            wayland_window = cls.session.window(WAYLAND_TITLE)
            x_window = cls.session.window(X_TITLE)
            cls.over_wayland = inside(wayland_window, avoiding=x_window)
            cls.over_x = inside(x_window, avoiding=wayland_window)
            cls.pointer = KWinPointer(cls.session.dir, cls.session.env)
        except BaseException:
            cls.session.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.pointer.close()
        cls.wayland_app.close()
        cls.session.stop()

    def setUp(self):
        self.monitor = ClicksMonitor(self.address)
        self.addCleanup(self.monitor.close)

    def client(self):
        client = ClicksClient(self.address)
        self.addCleanup(client.close)
        return client

    def click(self, at, button=LEFT_BUTTON):
        """A press and a release at `at`, the release sent once KWin handled
        the press; gives what was sent, (evdev code, pressed, x, y) each
        with the moments between which it was sent and handled."""
        self.pointer.move_to(*at)
        pressed = self.pointer.press(button)
        released = self.pointer.release(button)
        return [(button, True, *at, *pressed), (button, False, *at, *released)]

    def assert_received(self, client, sent):
        """`client` received exactly the presses and releases of `sent`
        ((evdev code, pressed, x, y, sent, handled) each), in X's numbering,
        at KWin's positions, each stamped between its sending and its
        handling."""
        x_numbers = {LEFT_BUTTON: 1, MIDDLE_BUTTON: 2, RIGHT_BUTTON: 3, SIDE_BUTTON: 8, EXTRA_BUTTON: 9}
        client.wait_for_buttons(len(sent))
        expected = [(x_numbers[code], pressed, float(x), float(y)) for code, pressed, x, y, _, _ in sent]
        self.assertEqual([b[:4] for b in client.buttons], expected)
        for (*_, earliest, latest), (*_, stamp) in zip(sent, client.buttons):
            self.assertTrue(earliest <= stamp <= latest,
                            f"stamped at {stamp} us, not between its sending at {earliest} and its handling at "
                            f"{latest} (CLOCK_MONOTONIC)")

    @staticmethod
    def after_all_sent(client):
        """Once a call of `client`'s to the effect has been answered, every
        signal the effect sent before it has reached `client` if it was sent
        there: one connection's messages keep their order. The effect is
        called, not the bus, and only a watcher's call to Unwatch changes
        anything."""
        client.unwatch()
        dispatch_arrived()

    def test_a_watcher_receives_each_press_and_release_where_and_when_it_was_sent(self):
        watcher, bystander = self.client(), self.client()
        self.assertEqual(watcher.watch(), 1)
        sent = []
        cases = [(self.over_wayland, LEFT_BUTTON), (self.over_wayland, RIGHT_BUTTON), (self.over_x, LEFT_BUTTON),
                 (self.over_x, RIGHT_BUTTON), (self.over_wayland, MIDDLE_BUTTON), ((40, 680), LEFT_BUTTON),
                 ((40, 680), SIDE_BUTTON), ((40, 680), EXTRA_BUTTON)]
        for at, button in cases:
            sent += self.click(at, button)
        # A drag over the Wayland window: down at its start, up at its end.
        start, end = self.over_wayland, (self.over_wayland[0] + 30, self.over_wayland[1] + 20)
        self.pointer.move_to(*start)
        sent.append((LEFT_BUTTON, True, *start, *self.pointer.press()))
        for step in range(1, 4):
            self.pointer.move_to(start[0] + 10 * step, start[1] + 20 * step // 3)
        sent.append((LEFT_BUTTON, False, *end, *self.pointer.release()))
        # Down and up back to back over the X client, in one message to KWin.
        self.pointer.move_to(*self.over_x)
        earliest, latest = self.pointer.click_at_once(RIGHT_BUTTON)
        sent += [(RIGHT_BUTTON, True, *self.over_x, earliest, latest),
                 (RIGHT_BUTTON, False, *self.over_x, earliest, latest)]
        self.assert_received(watcher, sent)

        # Addressed to the watcher alone: a program that never watched gets
        # none, though it listens for them.
        self.after_all_sent(bystander)
        self.assertEqual(bystander.buttons, [])
        self.assertEqual({destination for destination, _ in self.monitor.wait_for(len(sent))}, {watcher.name})

    def test_two_watchers_each_receive_every_press(self):
        first, second = self.client(), self.client()
        first.watch()
        second.watch()
        sent = self.click(self.over_wayland)
        self.assert_received(first, sent)
        self.assert_received(second, sent)

    def test_nothing_is_sent_to_a_watcher_that_left_the_bus_or_stopped_watching(self):
        killed = Watcher(self.address)
        self.click(self.over_x)
        self.assertEqual([d for d, _ in self.monitor.wait_for(2)], [killed.name] * 2)

        # Killed, as a recorder may be: the bus sees it leave, and so does
        # the effect, before it answers the next watcher, whose call reaches
        # it after the bus told it of the departure.
        killed.kill()
        bus = connect(self.address)
        wait_until(lambda: not name_has_owner(bus, killed.name), f"departure of {killed.name} from the bus")
        bus.close_sync(None)
        stopping = self.client()
        stopping.watch()
        self.click(self.over_x)
        stopping.wait_for_buttons(2)
        stopping.unwatch()
        # Nobody watches now: nothing is sent, as the next watcher's presses
        # show, which the bus passes on after anything sent before them.
        self.click(self.over_wayland)
        last = self.client()
        last.watch()
        self.click(self.over_wayland)
        last.wait_for_buttons(2)
        self.assertEqual([d for d, _ in self.monitor.wait_for(6)], [killed.name] * 2 + [stopping.name] * 2
                         + [last.name] * 2)
        self.assertEqual(len(stopping.buttons), 2)


# One frame at 60 frames a second, in milliseconds: the recording's time
# zero is its first picture's, taken at most a frame from the resume.
FRAME_MS = 1000 / 60
EVENTS_FILE_BUTTON = {LEFT_BUTTON: 1, RIGHT_BUTTON: 2}
TURN_ON_LINE = ("Mouse presses are recorded only over X clients (through Xwayland): to record them over every "
                "window, turn on the KWin effect")


class KdeRecordingTestCase(recording.KdeTestCase):
    """The recordings of the native Wayland window, which KWin places in the
    middle of the screen, beside the class's X client, in a corner."""

    x_client_geometry = "360x180+10+10"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.wayland_app = Gtk4Application(dict(cls.session.env, GDK_BACKEND="wayland"), prefix=USER, timeout=60)
            cls.wayland_window = cls.session.window(WAYLAND_TITLE)
        except BaseException:
            super().tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.wayland_app.close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        # KWin casts no window while KWin 6 composites with QPainter.
        if self.kwin6 and self.compositing != "OpenGL":
            self.skipTest(f"KWin 6 casts no window while it composites with {self.compositing}")

    def points(self, count):
        """`count` points across the native window's client area, away from
        the X client's frame (whichever is on top) and from the window's
        edges."""
        area, other = self.wayland_window["client"], self.window
        found = []
        for fy in (0.3, 0.5, 0.7):
            for fx in (0.2, 0.4, 0.6, 0.8):
                x, y = int(area["x"] + area["width"] * fx), int(area["y"] + area["height"] * fy)
                if not (other["x"] - 5 <= x < other["x"] + other["width"] + 5
                        and other["y"] - 5 <= y < other["y"] + other["height"] + 5):
                    found.append((x, y))
        if len(found) < count:
            raise AssertionError(f"not {count} points of {self.wayland_window} lie outside {other}")
        return found[:count]

    def record_the_native_window(self):
        """A recording of the native window with captureInput, started;
        gives the recorder, its recordingPrepared line and the moments just
        before SIGCONT and once recordingResumed was read (CLOCK_MONOTONIC,
        microseconds)."""
        window_id = self.session.listed_window_id(WAYLAND_TITLE)
        recorder, chooser = self.recorder(WAYLAND_TITLE, captureInput=True, windowId=window_id)
        # KWin gives a window's stream a picture when the window is drawn: a
        # still window drawn once before the stream was linked (the recorder
        # later than usual on a busy machine) may give none, and the recorder
        # then ends with exit 4 after 20 s (seen once beside a second suite).
        # The window's text changes every few seconds until the recording is
        # prepared, as a person's window would; what it shows is not looked at.
        deadline = time.monotonic() + 90
        for redraw in itertools.count(1):
            try:
                prepared = recorder.wait_for("recordingPrepared", timeout=3)
                break
            except AssertionError:
                if recorder.process.poll() is not None or time.monotonic() > deadline:
                    raise
                self.wayland_app.command({"set": "entry", "text": f"Ada {redraw}"})
        self.answered_by(WAYLAND_TITLE, chooser)
        self.assertTrue(prepared["windowCapture"])
        signalled = time.monotonic_ns() // 1000
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        return recorder, prepared, signalled, time.monotonic_ns() // 1000

    # A pause around each press and release. The recorder places a press on
    # a recorded window where the window's stream last showed the pointer
    # when the press reaches it, and the stream's news of a move may come
    # before the effect's news of a press or release just before the move;
    # KWin's fake pointer jumps at once, where a person's moves a pixel or
    # two a millisecond.
    PAUSE = 0.3

    def move_as_a_person(self, at):
        self.pointer.move_to(*at)
        time.sleep(self.PAUSE)

    def press_as_a_person(self, button=LEFT_BUTTON):
        moments = self.pointer.press(button)
        time.sleep(self.PAUSE)
        return moments

    def release_as_a_person(self, button=LEFT_BUTTON):
        moments = self.pointer.release(button)
        time.sleep(self.PAUSE)
        return moments

    def stop(self, recorder):
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)
        return json.loads((self.folder / "events.json").read_text()), err

    def place(self, x, y):
        """A point of the screen as a fraction of the native window."""
        frame = self.wayland_window
        return (x - frame["x"]) / frame["width"], (y - frame["y"]) / frame["height"]


class KdeRecordedClicksTest(KdeRecordingTestCase):

    def test_presses_and_a_drag_over_a_native_window_recorded_alone(self):
        recorder, prepared, signalled, resumed = self.record_the_native_window()
        self.assertTrue(prepared["inputActive"], "the effect answers: every press is seen")
        self.assertEqual((prepared["width"], prepared["height"]),
                         (self.wayland_window["width"], self.wayland_window["height"]))
        left, start, end, right = self.points(4)
        sent = []
        self.move_as_a_person(left)
        sent.append((LEFT_BUTTON, True, *left, *self.pointer.press()))
        sent.append((LEFT_BUTTON, False, *left, *self.release_as_a_person()))
        self.move_as_a_person(start)
        sent.append((LEFT_BUTTON, True, *start, *self.press_as_a_person()))
        drag = [(start[0] + (end[0] - start[0]) * step // 4, start[1] + (end[1] - start[1]) * step // 4)
                for step in range(1, 5)]
        for at in drag:
            self.move_as_a_person(at)
        sent.append((LEFT_BUTTON, False, *end, *self.release_as_a_person()))
        # Last, since GTK may open a menu on it.
        self.move_as_a_person(right)
        sent.append((RIGHT_BUTTON, True, *right, *self.pointer.press(RIGHT_BUTTON)))
        sent.append((RIGHT_BUTTON, False, *right, *self.release_as_a_person(RIGHT_BUTTON)))
        document, err = self.stop(recorder)
        self.assertNotIn("Mouse presses", err)

        events = document["events"]
        self.assertEqual([(e["type"], e["button"]) for e in events],
                         [("mouseDown" if pressed else "mouseUp", EVENTS_FILE_BUTTON[button])
                          for button, pressed, *_ in sent], events)
        width, height = self.wayland_window["width"], self.wayland_window["height"]
        for event, (_, _, x, y, earliest, latest) in zip(events, sent):
            expected = self.place(x, y)
            self.assertAlmostEqual(event["x"], expected[0], delta=1.5 / width, msg=f"{event} sent at {x},{y}")
            self.assertAlmostEqual(event["y"], expected[1], delta=1.5 / height, msg=f"{event} sent at {x},{y}")
            # Its own moment: the recording's zero lies between SIGCONT and
            # its answer, and the press between its sending and its handling.
            self.assertGreaterEqual(event["t"], (earliest - resumed) / 1000 - FRAME_MS, event)
            self.assertLessEqual(event["t"], (latest - signalled) / 1000 + FRAME_MS, event)
        # The drag's path lies between its press and release, as drags.
        press, release = events[2], events[3]
        during = [s for s in document["cursor"] if press["t"] <= s["t"] <= release["t"]]
        for x, y in drag:
            expected = self.place(x, y)
            self.assertTrue(any(abs(s["x"] - expected[0]) * width <= 1.5 and abs(s["y"] - expected[1]) * height <= 1.5
                                for s in during), f"no sample at {x},{y} during the drag: {during}")


class KdeRecordedWithoutClicksTest(KdeRecordingTestCase):
    """KWin without the effect: the recorder says what to turn on, once, and
    records the pointer's path without the presses over the Wayland
    window."""

    clicks = False

    def test_the_recorder_says_what_to_turn_on_and_records_the_path(self):
        client = ClicksClient(self.session.env["DBUS_SESSION_BUS_ADDRESS"])
        with self.assertRaisesRegex(GLib.Error, "ServiceUnknown"):
            client.watch()
        client.close()
        recorder, prepared, _, _ = self.record_the_native_window()
        self.assertFalse(prepared["inputActive"])
        path = self.points(3)
        for at in path:
            self.move_as_a_person(at)
        self.pointer.press()
        self.pointer.release()
        document, err = self.stop(recorder)
        self.assertEqual(err.count(TURN_ON_LINE), 1, err)
        self.assertEqual(document["events"], [])
        width, height = self.wayland_window["width"], self.wayland_window["height"]
        for x, y in path:
            expected = self.place(x, y)
            self.assertTrue(any(abs(s["x"] - expected[0]) * width <= 1.5 and abs(s["y"] - expected[1]) * height <= 1.5
                                for s in document["cursor"]), f"no sample at {x},{y}: {document['cursor']}")


if __name__ == "__main__":
    unittest.main()
