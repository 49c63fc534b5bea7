"""Recordings of a headless GNOME 43 session through its ScreenCast portal:
gnome-shell with a virtual 1280x720 monitor, PipeWire and
xdg-desktop-portal-gnome, whose "Screen Share" dialog is answered through
AT-SPI the first time. The pointer is moved through mutter's own
RemoteDesktop interface; the recorder runs as the session's user."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from gnome_session import ESCAPE, HEIGHT, USER, USER_ID, WIDTH, GnomeSession, RemoteDesktop, wait_until
from kavlin import RecorderProcess, ffprobe, recorder_configuration

GREEN = (0, 255, 0)

# A Wayland client painted green all over, maximised.
GREEN_WINDOW = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="green")
window.connect("draw", lambda w, cr: (cr.set_source_rgb(0, 1, 0), cr.paint()))
window.connect("destroy", Gtk.main_quit)
window.maximize()
window.show_all()
Gtk.main()
"""

# An X client (GTK through Xwayland) painted red all over, maximised.
RED_X_WINDOW = GREEN_WINDOW.replace("set_source_rgb(0, 1, 0)", "set_source_rgb(1, 0, 0)").replace('"green"', '"red"')
LEFT_BUTTON = 0x110  # evdev's BTN_LEFT

# Where the pointer goes, in monitor pixels: inside the green window, away
# from its edges (where the shape would be a resize arrow).
PATH = [(320, 240), (640, 360), (960, 480), (400, 600), (1100, 300)]


def pixel(movie, x, y, frame):
    """The RGB colour at x, y of one frame (0 the first, -1 the last)."""
    done = subprocess.run(["ffmpeg", "-v", "error", "-i", str(movie), "-vf", f"crop=2:2:{x}:{y}", "-fps_mode",
                           "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=120)
    if done.returncode != 0 or not done.stdout:
        raise AssertionError(f"no frames in {movie}: {done.stderr.decode()}")
    frames = [tuple(done.stdout[i:i + 3]) for i in range(0, len(done.stdout), 12)]
    return frames[frame]


def close_to(colour, expected, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class GnomeTestCase(unittest.TestCase):
    """One GNOME session for the class, with a maximised green window, and a
    RemoteDesktop session to move the pointer."""

    chooser_failures = {}
    # Whether the session runs this project's GNOME Shell extension, which
    # tells the recorder of every press.
    clicks = True

    @classmethod
    def setUpClass(cls):
        cls.session = GnomeSession(clicks=cls.clicks).start()
        try:
            env = dict(cls.session.env, GDK_BACKEND="wayland")
            cls.session.start_client([*USER, "/usr/bin/python3", "-c", GREEN_WINDOW], env=env)
            cls.pointer = RemoteDesktop(cls.session)
            # The shell starts in its overview; a key leaves it.
            cls.pointer.press_key(ESCAPE)
            cls.chooser_answered = set()
            # Time for the window to map and draw, with a margin for a busy
            # machine.
            time.sleep(3)
        except BaseException:
            cls.session.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.pointer.close()
        cls.session.stop()

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="kavlin-gnome-out."))
        os.chown(self.folder, USER_ID, USER_ID)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def start_recording(self, **overrides):
        """A recorder that has prepared; the portal's dialog is answered the
        first time in the class that a monitor, or a window, is asked for
        (later the restore token spares it). A dialog
        that could not be answered ends the wait at once, and fails every
        later recording of the run that asks for the same kind of source (a
        window, or the monitor) at once with the same reason: each would wait
        for a dialog no one answers."""
        kind = "window" if "windowId" in overrides else "monitor"
        if kind in GnomeTestCase.chooser_failures:
            self.fail(f"the portal's dialog for a {kind} could not be answered earlier: "
                      f"{GnomeTestCase.chooser_failures[kind]}")
        chooser = None if kind in type(self).chooser_answered else self.session.answer_chooser()
        recorder = RecorderProcess(recorder_configuration(self.folder, **overrides), env=self.session.env,
                                   command=[*USER, str(self.session.recorder)])
        deadline = time.monotonic() + 90
        while True:
            try:
                prepared = recorder.wait_for("recordingPrepared", timeout=1)
                break
            except AssertionError:
                gave_up = chooser is not None and chooser.poll() not in (None, 0)
                if gave_up or time.monotonic() > deadline or recorder.process.poll() is not None:
                    recorder.process.kill()
                    recorder.finish()
                    if chooser is None:
                        raise
                    try:
                        self.session.wait_for_chooser(chooser)
                    except AssertionError as failure:
                        GnomeTestCase.chooser_failures[kind] = str(failure)
                        raise
                    raise
        if chooser:
            self.session.wait_for_chooser(chooser)
        type(self).chooser_answered.add(kind)
        return recorder, prepared

    def record_motion(self, path=PATH, **overrides):
        """A recording while the pointer visits `path`, a second at each
        point; returns recordingPrepared, the movie and the events document."""
        recorder, prepared = self.start_recording(captureInput=True, **overrides)
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        for x, y in path:
            self.pointer.move_to(x, y)
            time.sleep(1)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)
        self.standard_error = err
        document = json.loads((self.folder / "events.json").read_text())
        return prepared, self.folder / "movie.mov", document

    def listed_window(self, title):
        """The id kavlin-accessibility lists for the window of `title`, once
        its application has joined the accessibility bus."""
        deadline = time.monotonic() + 60
        while True:
            done = subprocess.run([*USER, str(self.session.accessibility), "--windows"], env=self.session.env,
                                  capture_output=True, timeout=20, check=True)
            windows = json.loads(done.stdout)["windows"]
            found = [w["id"] for w in windows if w["title"] == title]
            if found:
                return int(found[0])
            self.assertLess(time.monotonic(), deadline, f"{title} was never listed: {windows}")
            time.sleep(0.2)

    def assert_visited(self, document, path=PATH):
        """Every point of the path is in the cursor samples, within 3 pixels,
        named arrow."""
        samples = document["cursor"]
        for x, y in path:
            near = [s for s in samples if abs(s["x"] * WIDTH - x) <= 3 and abs(s["y"] * HEIGHT - y) <= 3]
            self.assertTrue(near, f"no sample at {x},{y}: {samples}")
            self.assertEqual({s.get("kind") for s in near}, {"arrow"}, f"the shape at {x},{y}")


# What standard error says, once, where the extension is installed but off
# (or not installed): which presses are recorded and what the person runs.
CLICKS_OFF_LINE = ("Mouse presses are recorded only over X clients (through Xwayland): to record them over every "
                   "window, turn on the GNOME Shell extension with `gnome-extensions enable kavlin-clicks@kavlin.org` "
                   "(it comes with the package kavlin-capture-helpers")


class GnomeRecordingTest(GnomeTestCase):
    """A session whose extension is installed and not enabled."""

    clicks = False

    def test_the_movie_shows_the_session_and_the_pointer_its_positions_named_arrow(self):
        prepared, movie, document = self.record_motion()
        self.assertEqual((prepared["width"], prepared["height"]), (WIDTH, HEIGHT))
        # Without the extension presses over the Wayland window cannot be
        # seen: the input is not active, the positions are recorded all the
        # same, and standard error says, in one line, what turns presses on.
        self.assertFalse(prepared["inputActive"])
        lines = [line for line in self.standard_error.splitlines() if "Mouse presses" in line]
        self.assertEqual(len(lines), 1, self.standard_error)
        self.assertTrue(lines[0].startswith(CLICKS_OFF_LINE), lines[0])
        stream = ffprobe(movie)["streams"][0]
        self.assertEqual((stream["width"], stream["height"]), (WIDTH, HEIGHT))
        duration = float(ffprobe(movie)["format"]["duration"])
        self.assertAlmostEqual(duration, document["durationMs"] / 1000, delta=1 / 30 + 0.01)
        # The window fills the monitor below the top bar.
        for frame in (0, -1):
            for x, y in ((640, 360), (100, 650)):
                colour = pixel(movie, x, y, frame)
                self.assertTrue(close_to(colour, GREEN), f"the green window is not at {x},{y} of frame {frame}: {colour}")
        self.assert_visited(document)
        # Mutter sends the pointer with each move: every point is one sample
        # or a few, never a handful for the whole recording.
        self.assertGreaterEqual(len(document["cursor"]), len(PATH))

    def test_the_restore_token_spares_the_dialog_the_second_time(self):
        first, _ = self.start_recording()
        first.signal(signal.SIGTERM)
        self.assertEqual(first.finish(timeout=60)[0], 0)
        token_file = Path(self.session.env["XDG_STATE_HOME"]) / "kavlin" / "screencast-kavlin-gnome.token"
        self.assertTrue(token_file.read_text().strip(), "no restore token was kept")
        # No one answers the dialog now: a recording that prepares did not
        # ask.
        recorder = RecorderProcess(recorder_configuration(self.folder), env=self.session.env,
                                   command=[*USER, str(self.session.recorder)])
        recorder.wait_for("recordingPrepared", timeout=30)
        recorder.signal(signal.SIGTERM)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)


class GnomePressTest(GnomeTestCase):
    clicks = False

    def test_presses_are_recorded_over_x_clients_only(self):
        """Without the extension buttons come from X11's tap through
        Xwayland: a press over the Wayland window is not recorded, one over
        an X client is."""
        recorder, _ = self.start_recording(captureInput=True)
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        self.pointer.move_to(640, 360)
        time.sleep(0.5)
        self.click()
        x_client = self.session.start_client([*USER, "/usr/bin/python3", "-c", RED_X_WINDOW],
                                             env=self.session.x_client_env())
        try:
            wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^red$"],
                                              env=self.session.env, capture_output=True).returncode == 0,
                       30, "the X client's window did not show")
            # Time to be mapped on top and drawn, with a margin for a busy
            # machine.
            time.sleep(2)
            self.pointer.move_to(640, 400)
            time.sleep(0.5)
            self.click()
            time.sleep(0.5)
        finally:
            recorder.signal(signal.SIGINT)
            x_client.kill()
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)
        events = json.loads((self.folder / "events.json").read_text())["events"]
        self.assertEqual([(e["type"], e["button"]) for e in events], [("mouseDown", 1), ("mouseUp", 1)], events)
        for event in events:
            self.assertAlmostEqual(event["x"] * WIDTH, 640, delta=3)
            self.assertAlmostEqual(event["y"] * HEIGHT, 400, delta=3)

    def click(self):
        self.pointer.button(LEFT_BUTTON, True)
        time.sleep(0.1)
        self.pointer.button(LEFT_BUTTON, False)
        time.sleep(0.3)


def column(movie, x, frame, height):
    """The RGB colours down column x of one frame of a movie `height` pixels
    high, top to bottom."""
    done = subprocess.run(["ffmpeg", "-v", "error", "-i", str(movie), "-vf", f"crop=2:ih:{x}:0", "-fps_mode",
                           "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=120)
    if done.returncode != 0 or not done.stdout:
        raise AssertionError(f"no frames in {movie}: {done.stderr.decode()}")
    frame_size = 2 * 3 * height
    picture = done.stdout[frame_size * frame:frame_size * (frame + 1)] if frame >= 0 else done.stdout[-frame_size:]
    return [tuple(picture[i:i + 3]) for i in range(0, len(picture), 6)]


class GnomeWindowTest(GnomeTestCase):
    """The host's flow: a window picked from kavlin-accessibility's list, then
    recorded by its id. On GNOME that id asks for the window picked in the
    portal's dialog, the only one: the maximised green window."""

    def test_the_window_picked_is_recorded_at_its_own_size_with_the_pointer_over_it(self):
        window_id = self.listed_window("green")
        # A native Wayland window: its frame on the accessibility bus.
        self.assertGreaterEqual(window_id, 1 << 31)
        prepared, movie, document = self.record_motion(path=[(640, 400)], windowId=window_id)
        self.assertTrue(prepared["windowCapture"])
        # Mutter streams a window at the monitor's size, the window at its top
        # left and black below it where the top bar's height is missing; only
        # the window's part is recorded, green from top to bottom.
        width, height = prepared["width"], prepared["height"]
        self.assertEqual(width, WIDTH)
        self.assertTrue(HEIGHT - 60 < height < HEIGHT, f"the movie is not the window's size: {width}x{height}")
        stream = ffprobe(movie)["streams"][0]
        self.assertEqual((stream["width"], stream["height"]), (width, height))
        for frame in (0, -1):
            colours = column(movie, 640, frame, height)
            self.assertTrue(all(close_to(colour, GREEN) for colour in colours[2:-2]),
                            f"frame {frame} is not the green window all down: {colours[::20]}")
        # The pointer's positions are the window's: the top bar's height
        # above it is not in them.
        top_bar = HEIGHT - height
        near = [s for s in document["cursor"]
                if abs(s["x"] * width - 640) <= 3 and abs(s["y"] * height - (400 - top_bar)) <= 3]
        self.assertTrue(near, f"no sample at the window's 640,{400 - top_bar}: {document['cursor']}")
        self.assertEqual({s.get("kind") for s in near}, {"arrow"})

        # The choice is kept for this window id: no dialog the second time.
        recorder = RecorderProcess(recorder_configuration(self.folder, windowId=window_id), env=self.session.env,
                                   command=[*USER, str(self.session.recorder)])
        self.assertTrue(recorder.wait_for("recordingPrepared", timeout=30)["windowCapture"])
        recorder.signal(signal.SIGTERM)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)


# An X client (GTK through Xwayland) painted green, 400x300, not maximised.
GROWING_X_WINDOW = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="growing")
window.set_default_size(400, 300)
window.connect("draw", lambda w, cr: (cr.set_source_rgb(0, 1, 0), cr.paint()))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


class GnomeResizedWindowTest(GnomeTestCase):
    """A window that grows while it is recorded: the pointer's positions are
    fractions of the window as it is now, as on X11. The window is an X
    client, the only window of the session, so that xdotool can tell where
    it is and resize it."""

    @classmethod
    def setUpClass(cls):
        cls.session = GnomeSession().start()
        try:
            client = cls.session.start_client([*USER, "/usr/bin/python3", "-c", GROWING_X_WINDOW],
                                              env=cls.session.x_client_env())
            cls.pointer = RemoteDesktop(cls.session)
            cls.pointer.press_key(ESCAPE)
            cls.chooser_answered = set()
            cls.window = cls.x_window(client.pid)
            time.sleep(2)
        except BaseException:
            cls.session.stop()
            raise

    @classmethod
    def x_window(cls, pid):
        """The shown X window of the client `pid`: GNOME 48 draws each X
        client's frame in an X client of its own (mutter-x11-frames), whose
        frame window bears the client's title too."""
        found = []

        def listed():
            done = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=cls.session.env,
                                  capture_output=True, text=True)
            found[:] = done.stdout.split()
            return done.returncode == 0 and found

        wait_until(listed, 30, f"no X window of process {pid} showed")
        return found[0]

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.session.env, capture_output=True, text=True, check=True,
                              timeout=20).stdout

    def geometry(self):
        """The client window's place on the screen and size."""
        shell = self.xdotool("getwindowgeometry", "--shell", self.window)
        place = {key: int(value) for key, _, value in (line.partition("=") for line in shell.split())}
        return place["X"], place["Y"], place["WIDTH"], place["HEIGHT"]

    def test_the_pointer_is_placed_on_the_window_as_it_is_after_it_grows(self):
        before = self.geometry()
        point = (before[0] + 200, before[1] + 150)
        # The recording's first sample is where the pointer is at its start.
        self.pointer.move_to(*point)
        recorder, prepared = self.start_recording(captureInput=True, windowId=4343)
        self.assertTrue(prepared["windowCapture"])
        width, height = prepared["width"], prepared["height"]
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        time.sleep(1)
        # Grown to the right and below, within the monitor's height, which
        # a window's stream does not exceed. The desktop may move a window
        # that grows past the screen's edge back onto it (GNOME 48's frames,
        # with their shadows, add 159 pixels to this one's height).
        self.xdotool("windowsize", self.window, "600", "450")
        wait_until(lambda: self.geometry()[2] > before[2] and self.geometry()[3] > before[3], 10,
                   f"the window did not grow from {before}")
        time.sleep(2)
        after = self.geometry()
        self.pointer.move_to(point[0] + 10, point[1])
        time.sleep(0.5)
        self.pointer.move_to(*point)
        time.sleep(1)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)
        samples = json.loads((self.folder / "events.json").read_text())["cursor"]
        self.assertGreaterEqual(len(samples), 3, samples)
        # The point on the window, from the first sample, in pixels (the
        # movie's size is the window's, made even); at the end it lies as far
        # from the window's frame as before, less the way the window moved, in
        # a window larger by what the client grew.
        first, last = samples[0], samples[-1]
        x, y = first["x"] * width, first["y"] * height
        self.assertTrue(0 < x < width and 0 < y < height, f"the point is not on the window: {first}")
        grown = (after[2] - before[2], after[3] - before[3])
        moved = (after[0] - before[0], after[1] - before[1])
        message = f"{first} then {last}, the window {before} then {after}"
        self.assertAlmostEqual(last["x"] * (width + grown[0]), x - moved[0], delta=3, msg=message)
        self.assertAlmostEqual(last["y"] * (height + grown[1]), y - moved[1], delta=3, msg=message)


class SecondGnomeSessionTest(GnomeTestCase):
    """A fresh session names the same motion the same way."""

    def test_the_same_motion_gives_the_same_positions_and_names(self):
        _, _, document = self.record_motion()
        self.assert_visited(document)


if __name__ == "__main__":
    unittest.main()
