"""The mouse in the events file: real recordings under Xvfb, driven by
xdotool, with windows that show theme cursors."""
import json
import signal
import subprocess
import time
import unittest

from kavlin import RecordingTestCase

# GTK windows, each showing one theme cursor (or none); prints their X ids,
# then moves window N to X,Y on the line "move N X Y" and answers "moved".
CURSOR_WINDOWS = r'''
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk

windows = []
for window_spec in sys.argv[1:]:
    geometry, _, cursor = window_spec.partition(":")
    size, _, position = geometry.partition("+")
    width, height = (int(v) for v in size.split("x"))
    x, y = (int(v) for v in position.split("+"))
    window = Gtk.Window(title=cursor or "plain")
    window.set_default_size(width, height)
    window.move(x, y)
    window.add(Gtk.DrawingArea())
    windows.append((window, cursor))
unmapped = [window for window, _ in windows]

def mapped(window, *_):
    if window in unmapped:
        unmapped.remove(window)
    if unmapped:
        return
    display = Gdk.Display.get_default()
    for each, cursor in windows:
        if cursor:
            each.get_window().set_cursor(Gdk.Cursor.new_from_name(display, cursor))
    display.sync()
    print(" ".join(str(each.get_window().get_xid()) for each, _ in windows), flush=True)

def command(source, _condition):
    words = source.readline().split()
    if not words:
        Gtk.main_quit()
        return False
    if words[0] == "move":
        windows[int(words[1])][0].move(int(words[2]), int(words[3]))
        Gdk.Display.get_default().sync()
        print("moved", flush=True)
    return True

for window, _ in windows:
    window.connect("map-event", mapped)
    window.show_all()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
Gtk.main()
'''

SCREEN = (1920, 1080)
FULL_DISPLAY = {"x": 0, "y": 0, "width": SCREEN[0], "height": SCREEN[1]}


class CursorWindows:
    def __init__(self, env, *specs):
        self.process = subprocess.Popen(["/usr/bin/python3", "-c", CURSOR_WINDOWS, *specs], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, env=env, text=True)
        self.ids = [int(word) for word in self.process.stdout.readline().split()]
        assert len(self.ids) == len(specs), "the cursor windows did not appear"

    def move(self, index, x, y):
        self.process.stdin.write(f"move {index} {x} {y}\n")
        self.process.stdin.flush()
        assert self.process.stdout.readline().strip() == "moved"

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=5)
        self.process.stdout.close()


def at(x, y, width=SCREEN[0], height=SCREEN[1], left=0, top=0):
    """A screen point as the events file gives it for an area."""
    return ((x - left) / width, (y - top) / height)


def presses(document):
    return [(e["kind"], e["type"], e["button"]) for e in document["events"]]


def sample_at(document, t):
    """The sample that a press or release added: same t."""
    return next(s for s in document["cursor"] if s["t"] == t)


class InputRecording(RecordingTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A text cursor over the left window, a pointing hand over the right
        # one, and the root window's own cursor elsewhere.
        cls.windows = CursorWindows(cls.services.env, "400x300+100+100:text", "400x300+600+100:pointer")

    @classmethod
    def tearDownClass(cls):
        cls.windows.close()
        super().tearDownClass()

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.services.env, check=True)

    def start(self, **overrides):
        overrides.setdefault("displayBounds", FULL_DISPLAY)
        recorder = self.recorder(captureInput=True, **overrides)
        prepared = recorder.wait_for("recordingPrepared")
        self.assertTrue(prepared["inputActive"])
        return recorder

    def resume(self, recorder, count):
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed", count=count)

    def finish(self, recorder):
        # Events still on their way when finishing begins are not recorded:
        # let xdotool's last ones reach the tap.
        time.sleep(0.3)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        self.assertEqual(code, 0, err)
        document = json.loads((self.folder / "events.json").read_text())
        times = [s["t"] for s in document["cursor"]]
        self.assertEqual(times, sorted(times), "samples follow the timeline")
        for record in document["cursor"] + document["events"]:
            self.assertTrue(0 <= record["x"] <= 1 and 0 <= record["y"] <= 1, record)
            self.assertTrue(0 <= record["t"] <= document["durationMs"], record)
        return document

    def test_path_clicks_and_cursor_names_on_the_recording_timeline(self):
        self.xdotool("mousemove", 300, 250)
        recorder = self.start()
        signalled = time.monotonic()
        self.resume(recorder, 1)
        resumed = time.monotonic()
        time.sleep(0.3)
        # One xdotool run: the X server holds its events for the tap until
        # its next request, after each sleep. Their times must still be
        # the moments they happened.
        began = time.monotonic()
        self.xdotool("mousemove", 350, 260, "sleep", 0.3, "click", 1, "sleep", 0.5, "mousemove", 800, 250,
                     "sleep", 0.3, "click", 3, "sleep", 0.4, "click", 2, "sleep", 0.2, "mousemove", 1500, 900)
        document = self.finish(recorder)

        first = document["cursor"][0]
        self.assertEqual((first["x"], first["y"]), at(300, 250), "the resume samples the present position")
        # Sampled at once; a loaded machine may run the tap a little later.
        self.assertLess(first["t"], 400)
        self.assertEqual(first["kind"], "ibeam")

        self.assertEqual(presses(document), [("click", "mouseDown", 1), ("mouseUp", "mouseUp", 1),
                                             ("click", "mouseDown", 2), ("mouseUp", "mouseUp", 2),
                                             ("click", "mouseDown", 3), ("mouseUp", "mouseUp", 3)])
        left, right, middle = document["events"][0], document["events"][2], document["events"][4]
        self.assertEqual((left["x"], left["y"]), at(350, 260))
        self.assertEqual((right["x"], right["y"]), at(800, 250))
        self.assertEqual((middle["x"], middle["y"]), at(800, 250))

        # The left press happened 0.3 s into the xdotool run: between the
        # resume line and the signal, plus the time xdotool takes to start.
        self.assertGreaterEqual(left["t"], (began + 0.3 - resumed) * 1000)
        self.assertLessEqual(left["t"], (began + 0.3 + 0.4 - signalled) * 1000)
        # xdotool waits 100 ms after each click on top of its sleeps, and on
        # a busy machine it may be late, never early. Had the presses been
        # timed on arrival, the left one would look 600 ms later.
        self.assertTrue(900 - 5 <= right["t"] - left["t"] <= 900 + 150, right["t"] - left["t"])
        self.assertTrue(500 - 5 <= middle["t"] - right["t"] <= 500 + 150, middle["t"] - right["t"])

        self.assertEqual(sample_at(document, left["t"])["kind"], "ibeam")
        self.assertEqual(sample_at(document, right["t"])["kind"], "pointinghand")
        self.assertEqual(sample_at(document, middle["t"])["kind"], "pointinghand")
        path = [(s["x"], s["y"]) for s in document["cursor"]]
        for point in (at(350, 260), at(800, 250), at(1500, 900)):
            self.assertIn(point, path)
        last = document["cursor"][-1]
        self.assertEqual((last["x"], last["y"]), at(1500, 900))
        self.assertNotIn("kind", last, "the root window's cursor is none of the standard ones")

    def test_pressing_while_paused_records_nothing(self):
        recorder = self.start()
        self.resume(recorder, 1)
        self.xdotool("mousemove", 500, 500, "click", 1)
        before_pause = time.monotonic()
        recorder.signal(signal.SIGTSTP)
        recorder.wait_for("recordingPaused")
        self.xdotool("mousemove", 650, 600, "click", 3, "mousemove", 660, 610)
        time.sleep(0.8)
        self.resume(recorder, 2)
        self.xdotool("mousemove", 700, 700, "click", 2)
        after_resume = time.monotonic()
        document = self.finish(recorder)

        self.assertEqual([e["button"] for e in document["events"]], [1, 1, 3, 3])
        paused_points = [s for s in document["cursor"] if (s["x"], s["y"]) in (at(650, 600), at(660, 610))]
        # Only the resume's own sample of where the pointer then was.
        self.assertEqual([(s["x"], s["y"]) for s in paused_points], [at(660, 610)])
        left, middle = document["events"][0], document["events"][2]
        self.assertGreaterEqual(paused_points[0]["t"], left["t"])
        self.assertLessEqual(paused_points[0]["t"], middle["t"])
        # The pause, at least 0.8 s, is cut out of the timeline.
        self.assertLess(middle["t"] - left["t"], (after_resume - before_pause - 0.8 + 0.1) * 1000)

    def test_crop_rectangle_is_the_area(self):
        recorder = self.start(cropRect={"x": 200, "y": 100, "width": 800, "height": 600})
        self.resume(recorder, 1)
        # The crop's last pixel is in it; its right and bottom edges, where
        # what lies beyond begins, are not.
        self.xdotool("mousemove", 600, 400, "click", 1, "mousemove", 100, 50, "click", 3,
                     "mousemove", 999, 699, "click", 2, "mousemove", 1000, 400, "click", 1)
        document = self.finish(recorder)
        self.assertEqual([e["button"] for e in document["events"]], [1, 1, 3, 3],
                         "the presses outside the crop and on its edge are not recorded")
        self.assertEqual((document["events"][0]["x"], document["events"][0]["y"]), (0.5, 0.5))
        self.assertEqual((document["events"][2]["x"], document["events"][2]["y"]), (799 / 800, 599 / 600))
        self.assertNotIn(at(100, 50, 800, 600, 200, 100), [(s["x"], s["y"]) for s in document["cursor"]])

    def test_window_recording_follows_the_moving_window(self):
        window = CursorWindows(self.services.env, "400x300+100+500:crosshair")
        try:
            recorder = self.start(windowId=window.ids[0])
            self.assertTrue(recorder.wait_for("recordingPrepared")["windowCapture"])
            self.resume(recorder, 1)
            self.xdotool("mousemove", 300, 650, "click", 1)
            window.move(0, 1000, 400)
            time.sleep(0.3)  # a few of the tracker's 50 ms ticks
            self.xdotool("mousemove", 1200, 550, "click", 3, "mousemove", 1300, 475, "click", 2,
                         "mousemove", 300, 650, "click", 1)
            document = self.finish(recorder)
        finally:
            window.close()
        events = document["events"]
        self.assertEqual([e["button"] for e in events], [1, 1, 2, 2, 3, 3],
                         "the press where the window was is outside it now")
        self.assertEqual([(e["x"], e["y"]) for e in events[:4]], [(0.5, 0.5)] * 4)
        self.assertEqual((events[4]["x"], events[4]["y"]), (0.75, 0.25))
        self.assertEqual(sample_at(document, events[2]["t"])["kind"], "crosshair")


if __name__ == "__main__":
    unittest.main()
