"""Recordings of a sway session with two outputs: HEADLESS-1 (1280x720 at
0,0, scale 1) and HEADLESS-2 to its right (1280x720 points at 1280,0, at
scale 2: 2560x1440 pixels), where a Wayland client (foot, red) and an X
client (GTK on Xwayland, green) are tiled side by side. The wlroots portal
says HEADLESS-2 lies at 0,0 and gives its size in pixels; sway's own layout
places it."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from kavlin import RecorderProcess, ffprobe, recorder_configuration
from test_wayland_recording import GREEN, GREEN_X_WINDOW, RED, close_to, last_frame
from wayland_session import USER, USER_ID, WaylandSession

ORIGIN = (1280, 0)
SIZE = (1280, 720)


def colour_bounds(picture, colour):
    """The smallest rectangle (x, y, width, height) holding every pixel of
    `colour` in the picture; nothing when none is."""
    xs, ys = [], []
    for y, row in enumerate(picture):
        for x, pixel in enumerate(row):
            if close_to(pixel, colour):
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


class ScaledSecondOutputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = WaylandSession().__enter__()
        try:
            cls.sway("create_output")
            cls.sway("output HEADLESS-2 mode 2560x1440 position 1280 0 scale 2")
            cls.sway("focus output HEADLESS-2")
            (cls.session.dir / "chosen-output").write_text("HEADLESS-2\n")
            cls.session.start_client(["foot", "-o", "colors.background=ff0000", "-o", "colors.foreground=ff0000",
                                      "-o", "cursor.color=ff0000 ff0000", "sleep", "100000"])
            cls.session.wait_for_windows(1)
            cls.x_client = cls.session.start_client(["/usr/bin/python3", "-c", GREEN_X_WINDOW],
                                                    env=cls.session.x_client_env())
            cls.session.wait_for_windows(2)
            # Time for both clients to draw, with a margin for a busy machine.
            time.sleep(3)
        except BaseException:
            cls.session.__exit__()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__()

    @classmethod
    def sway(cls, command):
        subprocess.run(["swaymsg", command], env=cls.session.env, check=True, capture_output=True)

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="kavlin-wayland-out."))
        os.chown(self.folder, USER_ID, USER_ID)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def listed(self):
        done = subprocess.run([*USER, str(self.session.accessibility), "--windows"], env=self.session.env,
                              capture_output=True, timeout=20, check=True)
        windows = {w["app"]: w for w in json.loads(done.stdout)["windows"]}
        self.assertIn("foot", windows)
        self.assertIn("python3", windows)
        return windows

    def pointer_to(self, x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], env=self.session.x_client_env(), check=True,
                       timeout=20)

    def click_at(self, x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=self.session.x_client_env(),
                       check=True, timeout=20)

    def start(self, **overrides):
        recorder = RecorderProcess(recorder_configuration(self.folder, **overrides), env=self.session.env,
                                   command=[*USER, str(self.session.recorder)])
        # The portal's first picture waits for a drawing on the output.
        deadline = time.monotonic() + 60
        while not [event for event in recorder.events() if event["type"] == "recordingPrepared"]:
            if recorder.process.poll() is not None or time.monotonic() > deadline:
                recorder.wait_for("recordingPrepared", timeout=0)
            self.x_client.send_signal(signal.SIGUSR1)
            time.sleep(0.15)
        prepared = recorder.wait_for("recordingPrepared")
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        return recorder, prepared

    def finish(self, recorder):
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)
        return json.loads((self.folder / "events.json").read_text()), err

    def test_displays_are_the_outputs_in_points_with_their_scale(self):
        done = subprocess.run([*USER, str(self.session.accessibility), "--displays"], env=self.session.env,
                              capture_output=True, timeout=20, check=True)
        answer = json.loads(done.stdout)
        self.assertEqual(answer["status"], "ok", done.stderr)
        self.assertEqual([(d["name"], d["x"], d["y"], d["width"], d["height"], d["scale"]) for d in answer["displays"]],
                         [("HEADLESS-1", 0, 0, 1280, 720, 1), ("HEADLESS-2", *ORIGIN, *SIZE, 2)])
        self.assertEqual(len({d["displayId"] for d in answer["displays"]}), 2, answer)

    def test_the_scaled_output_is_recorded_at_its_pixels_with_the_windows_where_they_are_listed(self):
        windows = self.listed()
        for scale, size in ((1, SIZE), (2, (2560, 1440))):
            with self.subTest(scaleFactor=scale):
                recorder, prepared = self.start(scaleFactor=scale)
                self.assertEqual((prepared["width"], prepared["height"]), size)
                time.sleep(0.5)
                _, err = self.finish(recorder)
                self.assertNotIn("taken to be at 0,0", err)
                movie = self.folder / "movie.mov"
                stream = ffprobe(movie)["streams"][0]
                self.assertEqual((stream["width"], stream["height"]), size)
                picture = last_frame(movie, *size)
                for app, colour in (("foot", RED), ("python3", GREEN)):
                    window = windows[app]
                    expected = [(window["x"] - ORIGIN[0]) * scale, (window["y"] - ORIGIN[1]) * scale,
                                window["width"] * scale, window["height"] * scale]
                    shown = colour_bounds(picture, colour)
                    self.assertIsNotNone(shown, f"{app}'s window is not in the movie")
                    for got, want in zip(shown, expected):
                        self.assertLessEqual(abs(got - want), 2 * scale,
                                             f"{app} listed at {expected}, shown at {shown}")
                (self.folder / "movie.mov").unlink()

    def test_the_pointer_and_presses_are_recorded_over_the_recorded_output_alone(self):
        recorder, _ = self.start(captureInput=True)
        # Over HEADLESS-2 at three quarters of its width, half its height;
        # then a press on HEADLESS-1, then one on HEADLESS-2.
        self.pointer_to(2240, 360)
        self.click_at(640, 360)
        self.click_at(1600, 180)
        time.sleep(0.5)
        document, _ = self.finish(recorder)
        near = [s for s in document["cursor"] if abs(s["x"] - 0.75) < 0.01 and abs(s["y"] - 0.5) < 0.01]
        self.assertTrue(near, f"no pointer sample at 0.75,0.5: {document['cursor']}")
        presses = [(round(e["x"], 3), round(e["y"], 3)) for e in document["events"] if e["type"] == "mouseDown"]
        self.assertEqual(presses, [(0.25, 0.25)], document["events"])

    def test_a_window_on_the_scaled_output_is_recorded_by_its_id(self):
        for app, colour in (("foot", RED), ("python3", GREEN)):
            window = self.listed()[app]
            with self.subTest(app=app):
                recorder, prepared = self.start(windowId=int(window["id"]), scaleFactor=2)
                self.assertTrue(prepared["windowCapture"])
                size = (int(window["width"] * 2) & ~1, int(window["height"] * 2) & ~1)
                self.assertEqual((prepared["width"], prepared["height"]), size)
                time.sleep(0.5)
                _, err = self.finish(recorder)
                self.assertNotIn("is not shown on the screen", err)
                picture = last_frame(self.folder / "movie.mov", *size)
                # All but sway's border and a margin for 4:2:0 colour at the edge.
                inner = [pixel for row in picture[8:-8] for pixel in row[8:-8]]
                wrong = [pixel for pixel in inner if not close_to(pixel, colour)]
                self.assertEqual(len(wrong), 0, f"{len(wrong)} of {len(inner)} pixels are not {app}'s: {wrong[:5]}")
                (self.folder / "movie.mov").unlink()


if __name__ == "__main__":
    unittest.main()
