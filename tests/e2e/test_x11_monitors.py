"""Several monitors on one X screen, as RandR monitors (xrandr --setmonitor on
an Xvfb of 3840x1080): each recorded by the id kavlin-accessibility
--displays gives, the pointer recorded only over the recorded one, a point
on the line between them over one only; a monitor that goes away; and a
HiDPI screen whose host asks for twice its pixels."""
import json
import os
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from kavlin import MovingWindow, RecorderProcess, RecordingTestCase, Services, ffprobe, recorder_configuration, \
    run_program

RED, GREEN, GREY = (255, 0, 0), (0, 255, 0), (128, 128, 128)
# The monitor on the left keeps the screen's one output; the one on the
# right has none.
MONITORS = (("LEFT", "1920/508x1080/286+0+0", "screen"), ("RIGHT", "1920/508x1080/286+1920+0", "none"))


def pixel(path, at_seconds, x, y):
    """The colour of one pixel of the picture shown at that time."""
    # 4:2:0 pictures crop in whole chroma blocks: 2x2 pixels, one kept.
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-vf", f"fps=20:start_time=0,crop=2:2:{x}:{y}",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
    index = int(at_seconds * 20)
    assert len(raw) >= (index + 1) * 12, f"no picture at {at_seconds}s ({len(raw) // 12} pictures)"
    return tuple(raw[index * 12:index * 12 + 3])


def make_monitors(env):
    for name, geometry, output in MONITORS:
        subprocess.run(["xrandr", "--setmonitor", name, geometry, output], env=env, check=True, capture_output=True)


def displays(env):
    code, out, err = run_program("kavlin-accessibility", ["--displays"], env, timeout=10)
    assert (code, err) == (0, b""), (code, err)
    answer = json.loads(out)
    assert answer["status"] == "ok", answer
    return {display["name"]: display for display in answer["displays"]}


def output_id(env):
    """The RandR id of the screen's one output."""
    out = subprocess.run(["xrandr", "--verbose"], env=env, check=True, capture_output=True, text=True).stdout
    return int(next(line for line in out.splitlines() if "Identifier:" in line).split()[-1], 16)


def atom(env, name):
    out = subprocess.run(["xlsatoms", "-n", name], env=env, check=True, capture_output=True, text=True).stdout
    return int(out.split()[0])


def stderr_line_within(recorder, timeout):
    """The first line the running recorder says on standard error."""
    deadline = time.monotonic() + timeout
    said = b""
    os.set_blocking(recorder.process.stderr.fileno(), False)
    try:
        while b"\n" not in said:
            if time.monotonic() > deadline:
                raise AssertionError(f"nothing said on standard error within {timeout} s: {said!r}")
            if recorder.process.poll() is not None:
                raise AssertionError(f"the recorder ended ({recorder.process.returncode}) without a word: {said!r}")
            said += recorder.process.stderr.read() or b""
            time.sleep(0.05)
    finally:
        os.set_blocking(recorder.process.stderr.fileno(), True)
    return said.decode()


class TwoMonitors(RecordingTestCase):
    @classmethod
    def setUpClass(cls):
        cls.services = Services(screen="3840x1080").__enter__()
        cls.addClassCleanup(cls.services.__exit__, None, None, None)
        env = cls.services.env
        make_monitors(env)
        subprocess.run(["xsetroot", "-solid", "#808080"], env=env, check=True)
        cls.left_window = MovingWindow(env, geometry="400x300+100+100", title="left", still=(1, 0, 0))
        cls.addClassCleanup(cls.left_window.close)
        cls.right_window = MovingWindow(env, geometry="400x300+2120+300", title="right", still=(0, 1, 0))
        cls.addClassCleanup(cls.right_window.close)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.services.env, check=True)

    def start(self, folder, **overrides):
        recorder = RecorderProcess(recorder_configuration(folder, captureInput=True, **overrides),
                                   env=self.services.env)
        self.addCleanup(lambda: recorder.process.poll() is None and recorder.process.kill())
        prepared = recorder.wait_for("recordingPrepared")
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        return recorder, prepared

    def finish(self, recorder, folder):
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        self.assertEqual((code, err), (0, ""))
        return json.loads((folder / "events.json").read_text())

    def assertColour(self, movie, x, y, expected):
        got = pixel(movie, 0.5, x, y)
        self.assertTrue(all(abs(g - e) <= 24 for g, e in zip(got, expected)),
                        f"pixel ({x},{y}) of {movie.name} is {got}, expected {expected}")

    def test_the_displays_answer_tells_each_monitor_with_the_id_that_records_it(self):
        listed = displays(self.services.env)
        self.assertEqual(set(listed), {"LEFT", "RIGHT"})
        for name, (x, width) in {"LEFT": (0, 1920), "RIGHT": (1920, 1920)}.items():
            display = listed[name]
            self.assertEqual((display["x"], display["y"], display["width"], display["height"], display["scale"]),
                             (x, 0, width, 1080, 1), name)
            self.assertIsInstance(display["displayId"], int)
            self.assertIs(display["primary"], False)
        self.assertEqual(listed["LEFT"]["displayId"], output_id(self.services.env),
                         "a monitor with an output is known by the output's id")
        self.assertEqual(listed["RIGHT"]["displayId"], 0x80000000 | atom(self.services.env, "RIGHT"),
                         "a monitor without one by its name's atom with the top bit set")

    def test_each_display_by_its_id_with_the_pointer_only_over_it(self):
        listed = displays(self.services.env)
        left_folder, right_folder = self.folder / "left", self.folder / "right"
        left_folder.mkdir()
        right_folder.mkdir()
        self.xdotool("mousemove", 10, 10)
        left, left_prepared = self.start(left_folder, displayId=listed["LEFT"]["displayId"])
        right, right_prepared = self.start(right_folder, displayId=listed["RIGHT"]["displayId"])
        for prepared in (left_prepared, right_prepared):
            self.assertEqual((prepared["width"], prepared["height"], prepared["inputActive"]), (1920, 1080, True))
        # A press over each monitor, on the last column of the left one and
        # on the line between them (which is the right one's first column).
        self.xdotool("mousemove", 960, 540, "click", 1, "mousemove", 1919, 540, "click", 1,
                     "mousemove", 1920, 540, "click", 1, "mousemove", 2880, 270, "click", 3,
                     "mousemove", 3839, 1079, "click", 1)
        # The tap hears xdotool's last events once it has exited: a moment
        # for them to be read before the stop.
        time.sleep(0.5)
        left_document = self.finish(left, left_folder)
        right_document = self.finish(right, right_folder)

        def pressed(document):
            return [(e["type"], e["button"], e["x"], e["y"]) for e in document["events"] if e["type"] == "mouseDown"]

        self.assertEqual(pressed(left_document), [("mouseDown", 1, 0.5, 0.5), ("mouseDown", 1, 1919 / 1920, 0.5)])
        self.assertEqual(pressed(right_document), [("mouseDown", 1, 0.0, 0.5), ("mouseDown", 2, 0.5, 0.25),
                                                   ("mouseDown", 1, 1919 / 1920, 1079 / 1080)])
        for document in (left_document, right_document):
            for record in document["cursor"] + document["events"]:
                self.assertTrue(0 <= record["x"] < 1 and 0 <= record["y"] < 1, record)
        right_path = [(s["x"], s["y"]) for s in right_document["cursor"]]
        self.assertNotIn((1.0, 0.5), [(s["x"], s["y"]) for s in left_document["cursor"]],
                         "the line between the monitors is the right one's")
        self.assertIn((0.5, 0.25), right_path)

        for folder in (left_folder, right_folder):
            movie = folder / "movie.mov"
            video = next(s for s in ffprobe(movie)["streams"] if s["codec_type"] == "video")
            self.assertEqual((video["width"], video["height"]), (1920, 1080))
        # The red window lies at 100,100 and the green one at 2120,300, each
        # 400x300: each movie shows its own monitor's window only.
        self.assertColour(left_folder / "movie.mov", 300, 250, RED)
        self.assertColour(left_folder / "movie.mov", 400, 450, GREY)
        self.assertColour(right_folder / "movie.mov", 400, 450, GREEN)
        self.assertColour(right_folder / "movie.mov", 300, 250, GREY)

    def test_a_window_on_the_second_monitor_by_its_id(self):
        recorder, prepared = self.start(self.folder, windowId=self.right_window.xid)
        self.assertEqual((prepared["windowCapture"], prepared["width"], prepared["height"]), (True, 400, 300))
        # The window's middle, its last column, and the column just past it.
        self.xdotool("mousemove", 2320, 450, "click", 1, "mousemove", 2519, 450, "click", 1,
                     "mousemove", 2520, 450, "click", 1)
        time.sleep(0.5)
        document = self.finish(recorder, self.folder)
        self.assertEqual([(e["x"], e["y"]) for e in document["events"] if e["type"] == "mouseDown"],
                         [(0.5, 0.5), (399 / 400, 0.5)])
        self.assertColour(self.folder / "movie.mov", 200, 150, GREEN)


class MonitorGoesAway(unittest.TestCase):
    """Each test takes a monitor away, so each has services of its own."""

    def setUp(self):
        self.services = Services(screen="3840x1080").__enter__()
        self.addCleanup(self.services.__exit__, None, None, None)
        make_monitors(self.services.env)
        self.window = MovingWindow(self.services.env, geometry="400x300+2120+300", title="right")
        self.addCleanup(self.window.close)
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def take_away_while_recording(self, take_away, reason):
        env = self.services.env
        folder = Path(self.folder.name)
        right = displays(env)["RIGHT"]["displayId"]
        recorder = RecorderProcess(recorder_configuration(folder, displayId=right), env=env)
        self.addCleanup(lambda: recorder.process.poll() is None and recorder.process.kill())
        recorder.wait_for("recordingPrepared")
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        subprocess.run(take_away, env=env, capture_output=True)
        said = stderr_line_within(recorder, 10)
        self.assertEqual(said, f"The display {right} (RIGHT) went away, since {reason}; its last picture stays in "
                               "the movie until the recording is stopped\n")
        self.assertIsNone(recorder.process.poll(), "the recording goes on until it is stopped")
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        self.assertEqual((code, err), (0, ""), "said once only")
        self.assertEqual(recorder.types()[-1], "recordingFinished")
        document = json.loads((folder / "events.json").read_text())
        probe = ffprobe(folder / "movie.mov")
        self.assertAlmostEqual(float(probe["format"]["duration"]), document["durationMs"] / 1000, delta=1 / 30)

    def test_a_deleted_monitor_is_said_once_and_the_movie_finishes_complete(self):
        self.take_away_while_recording(["xrandr", "--delmonitor", "RIGHT"], "the X server no longer has that monitor")

    def test_a_screen_shrunk_from_under_the_monitor_is_said_once_and_the_movie_finishes_complete(self):
        # xrandr refuses the smaller screen for the output's mode but
        # shrinks the screen all the same.
        self.take_away_while_recording(["xrandr", "--fb", "1920x1080"], "the screen shrank to 1920x1080 pixels and "
                                       "no longer holds what was recorded")


class HiDpiScreen(unittest.TestCase):
    """3840x2160 with the toolkit scale of 2 that GNOME on X11 announces
    (Xft.dpi 192): X pixels are the points, and a host's scaleFactor 2
    records the screen's own pixels, never an upscale."""

    def test_scale_two_records_the_native_size(self):
        with Services(screen="3840x2160") as services, tempfile.TemporaryDirectory() as folder_name:
            folder = Path(folder_name)
            subprocess.run(["xrdb", "-merge"], input="Xft.dpi: 192\n", text=True, env=services.env, check=True)
            (whole,) = displays(services.env).values()
            self.assertEqual((whole["width"], whole["height"], whole["scale"]), (3840, 2160, 1))
            window = MovingWindow(services.env, geometry="640x360+100+100")
            self.addCleanup(window.close)
            recorder = RecorderProcess(recorder_configuration(folder, scaleFactor=2), env=services.env)
            self.addCleanup(lambda: recorder.process.poll() is None and recorder.process.kill())
            prepared = recorder.wait_for("recordingPrepared")
            self.assertEqual((prepared["width"], prepared["height"]), (3840, 2160))
            recorder.signal(signal.SIGCONT)
            recorder.wait_for("recordingResumed")
            recorder.signal(signal.SIGINT)
            code, err = recorder.finish()
            self.assertEqual((code, err), (0, ""))
            video = next(s for s in ffprobe(folder / "movie.mov")["streams"] if s["codec_type"] == "video")
            self.assertEqual((video["width"], video["height"]), (3840, 2160))


if __name__ == "__main__":
    unittest.main()
