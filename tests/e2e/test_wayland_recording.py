"""Recordings of a headless Wayland session through the ScreenCast portal:
sway (1280x720 output), Xwayland, PipeWire and xdg-desktop-portal with its
wlr backend, which chooses the output without a dialog. The recorder runs as
the session's user, as it would on a desktop."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from kavlin import RecorderProcess, ffprobe, frame_times, recorder_configuration
from wayland_session import USER, USER_ID, WaylandSession

RED = (255, 0, 0)
GREEN = (0, 255, 0)

# An X client (through Xwayland) painted green all over, painted again (the
# same) at each SIGUSR1.
GREEN_X_WINDOW = """
import signal
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
window = Gtk.Window(title="green")
window.connect("draw", lambda w, cr: (cr.set_source_rgb(0, 1, 0), cr.paint()))
window.connect("destroy", Gtk.main_quit)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, lambda: window.queue_draw() or True)
window.show_all()
Gtk.main()
"""


def pixels(movie, x, y):
    """The RGB colour of one pixel in every frame of the movie, in order."""
    # Two by two: 4:2:0 pictures are cut at even sizes.
    done = subprocess.run(["ffmpeg", "-v", "error", "-i", str(movie), "-vf", f"crop=2:2:{x}:{y}",
                           "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, timeout=120)
    if done.returncode != 0 or not done.stdout:
        raise AssertionError(f"no frames in {movie}: {done.stderr.decode()}")
    return [tuple(done.stdout[i:i + 3]) for i in range(0, len(done.stdout), 12)]


def last_frame(movie, width, height):
    """The movie's last frame, as rows of RGB colours."""
    done = subprocess.run(["ffmpeg", "-v", "error", "-i", str(movie), "-fps_mode", "passthrough", "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=120)
    size = width * height * 3
    if done.returncode != 0 or len(done.stdout) < size:
        raise AssertionError(f"no frames in {movie}: {done.stderr.decode()}")
    data = done.stdout[-size:]
    return [[tuple(data[row + x * 3:row + x * 3 + 3]) for x in range(width)] for row in range(0, size, width * 3)]


def close_to(colour, expected, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class WaylandRecordingCase(unittest.TestCase):
    """Recordings of one session, with a Wayland client (foot, red) on the left
    half of the output and an X client (GTK on Xwayland, green) on the right."""

    @classmethod
    def setUpClass(cls):
        cls.session = WaylandSession().__enter__()
        try:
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

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="kavlin-wayland-out."))
        os.chown(self.folder, USER_ID, USER_ID)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def draw_again(self):
        """xdg-desktop-portal-wlr 0.7 sends the first picture of a session only
        at the next drawing on the output while the cast of an earlier session
        still winds down (that cast takes the first drawing to end): the X
        client draws the same picture a few times."""
        for _ in range(4):
            self.x_client.send_signal(signal.SIGUSR1)
            time.sleep(0.15)

    def redraw(self):
        self.x_client.send_signal(signal.SIGUSR1)

    def wait_until_prepared(self, recorder, poke=None):
        """recordingPrepared comes once the first picture arrived, which on
        this portal takes a drawing (see draw_again): `poke` (by default the
        X client's redrawing) draws while it is awaited."""
        deadline = time.monotonic() + 60
        while True:
            prepared = [event for event in recorder.events() if event["type"] == "recordingPrepared"]
            if prepared:
                return prepared[0]
            if recorder.process.poll() is not None or time.monotonic() > deadline:
                # Fails with what the recorder said.
                return recorder.wait_for("recordingPrepared", timeout=0)
            (poke or self.redraw)()
            time.sleep(0.15)

    def record(self, seconds, env=None, poke=None, **overrides):
        """One recording of `seconds`; returns the movie and the events document."""
        recorder = RecorderProcess(recorder_configuration(self.folder, **overrides), env=env or self.session.env,
                                   command=[*USER, str(self.session.recorder)])
        prepared = self.wait_until_prepared(recorder, poke)
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        time.sleep(seconds)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)
        self.standard_error = err
        movie = self.folder / "movie.mov"
        document = json.loads((self.folder / "events.json").read_text())
        return prepared, movie, document


class WaylandRecordingTest(WaylandRecordingCase):
    def test_the_movie_shows_the_wayland_and_the_x_client_for_durationMs(self):
        prepared, movie, document = self.record(3)
        self.assertEqual((prepared["width"], prepared["height"]), (1280, 720))
        stream = ffprobe(movie)["streams"][0]
        self.assertEqual((stream["width"], stream["height"]), (1280, 720))
        duration = float(ffprobe(movie)["format"]["duration"])
        self.assertAlmostEqual(document["durationMs"], 3000, delta=500)
        self.assertAlmostEqual(duration, document["durationMs"] / 1000, delta=1 / 30 + 0.01)
        left = pixels(movie, 320, 360)
        right = pixels(movie, 960, 360)
        for name, frame in (("first", 0), ("last", -1)):
            self.assertTrue(close_to(left[frame], RED), f"the Wayland client is not in the {name} frame: {left[frame]}")
            self.assertTrue(close_to(right[frame], GREEN), f"the X client is not in the {name} frame: {right[frame]}")

    def test_a_pause_is_cut_from_the_movie(self):
        recorder = RecorderProcess(recorder_configuration(self.folder), env=self.session.env,
                                   command=[*USER, str(self.session.recorder)])
        self.wait_until_prepared(recorder)
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        time.sleep(1.5)
        recorder.signal(signal.SIGTSTP)
        recorder.wait_for("recordingPaused")
        # A change while paused is not recorded and takes no time.
        self.draw_again()
        time.sleep(1.5)
        recorder.signal(signal.SIGCONT)
        time.sleep(1.5)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)
        self.assertEqual(recorder.types(), ["recordingPrepared", "recordingResumed", "recordingPaused",
                                            "recordingResumed", "recordingFinished"])
        document = json.loads((self.folder / "events.json").read_text())
        self.assertAlmostEqual(document["durationMs"], 3000, delta=500)
        duration = float(ffprobe(self.folder / "movie.mov")["format"]["duration"])
        self.assertAlmostEqual(duration, document["durationMs"] / 1000, delta=1 / 30 + 0.01)

    def test_a_still_screen_gives_a_movie_of_the_whole_recording(self):
        _, movie, document = self.record(3)
        duration = float(ffprobe(movie)["format"]["duration"])
        self.assertAlmostEqual(duration, document["durationMs"] / 1000, delta=1 / 30 + 0.01)
        self.assertGreater(duration, 2.5)
        # Nothing moved: the portal sent the first picture and little else.
        self.assertLess(len(frame_times(movie)), 30)

    def test_the_restore_token_is_kept_and_spares_the_second_choice(self):
        token_file = Path(self.session.env["XDG_STATE_HOME"]) / "kavlin" / (
            "screencast-" + self.session.env["WAYLAND_DISPLAY"] + ".token")
        self.record(0.5)
        self.assertTrue(token_file.exists(), "no restore token was kept")
        self.assertTrue(token_file.read_text().strip(), "the restore token file is empty")
        chosen = self.session.chooser_calls()
        self.record(0.5)
        self.assertEqual(self.session.chooser_calls(), chosen, "the second recording asked for a screen again")
        self.assertTrue(token_file.read_text().strip(), "the second recording lost the restore token")


    def test_a_window_id_of_no_window_records_the_output_and_says_so(self):
        prepared, movie, _ = self.record(0.5, windowId=4242)
        self.assertFalse(prepared["windowCapture"])
        self.assertEqual((prepared["width"], prepared["height"]), (1280, 720))
        self.assertTrue(close_to(pixels(movie, 320, 360)[-1], RED), "the output is not in the movie")
        self.assertIn("Window 4242 is not shown on the screen chosen through the portal", self.standard_error)

    def test_excluded_windows_are_said_to_be_recorded_all_the_same(self):
        self.record(0.5, excludedWindowIds=[4242, 4243])
        self.assertEqual(self.standard_error.count('"excludedWindowIds" cannot be honoured'), 1, self.standard_error)
        self.assertTrue(close_to(pixels(self.folder / "movie.mov", 320, 360)[-1], RED), "the output is not in the movie")

    def test_a_second_output_chosen_through_the_portal_gives_its_size(self):
        env = self.session.env
        chosen = self.session.dir / "chosen-output"
        try:
            subprocess.run(["swaymsg", "create_output"], env=env, check=True, capture_output=True)
            subprocess.run(["swaymsg", "output HEADLESS-2 mode 800x600 position 1280 0"], env=env, check=True,
                           capture_output=True)
            chosen.write_text("HEADLESS-2\n")
            # A state folder of its own: the kept choice is the first output's.
            state = self.folder / "state"
            state.mkdir()
            os.chown(state, USER_ID, USER_ID)

            def paint_blue():
                subprocess.run(["swaymsg", "output HEADLESS-2 bg #0000ff solid_color"], env=env, check=True,
                               capture_output=True)
            prepared, movie, _ = self.record(2, env=dict(env, XDG_STATE_HOME=str(state)), poke=paint_blue)
        finally:
            chosen.write_text("HEADLESS-1\n")
        self.assertEqual((prepared["width"], prepared["height"]), (800, 600))
        stream = ffprobe(movie)["streams"][0]
        self.assertEqual((stream["width"], stream["height"]), (800, 600))
        last = pixels(movie, 400, 300)[-1]
        self.assertTrue(close_to(last, (0, 0, 255)), f"the movie does not show the second output: {last}")

    def test_screenrec_records_the_output_the_portal_gives(self):
        movie = self.folder / "screenrec.mov"
        process = subprocess.Popen([*USER, str(self.session.screenrec), str(movie)], env=self.session.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            import select
            # It is ready once the first picture came, which the X client's
            # drawing brings (see draw_again).
            deadline = time.monotonic() + 60
            while not select.select([process.stdout], [], [], 0.2)[0]:
                if time.monotonic() > deadline:
                    raise AssertionError("kavlin-screenrec printed nothing within 60 s")
                self.x_client.send_signal(signal.SIGUSR1)
            self.assertEqual(process.stdout.readline().strip(), "READY")
            time.sleep(1)
            process.send_signal(signal.SIGINT)
            code = process.wait(timeout=60)
            self.assertEqual(code, 0, process.stderr.read())
        finally:
            if process.poll() is None:
                process.kill()
                process.wait(timeout=10)
            process.stdout.close()
            process.stderr.close()
        stream = ffprobe(movie)["streams"][0]
        self.assertEqual((stream["width"], stream["height"]), (1280, 720))
        self.assertTrue(close_to(pixels(movie, 320, 360)[-1], RED), "the Wayland client is not in the movie")
        self.assertTrue(close_to(pixels(movie, 960, 360)[-1], GREEN), "the X client is not in the movie")


class WaylandWindowRecordingTest(WaylandRecordingCase):
    """A window that kavlin-accessibility lists, recorded by its id: the wlroots
    portal streams whole outputs, so the window is cut out of the output's
    stream where sway says it is, and followed as it moves and resizes."""

    def listed(self, app):
        done = subprocess.run([*USER, str(self.session.accessibility), "--windows"], env=self.session.env,
                              capture_output=True, timeout=20, check=True)
        windows = json.loads(done.stdout)["windows"]
        found = [w for w in windows if w["app"] == app]
        self.assertEqual(len(found), 1, f"not one window of {app}: {windows}")
        return found[0]

    def sway(self, command):
        subprocess.run(["swaymsg", command], env=self.session.env, check=True, capture_output=True)

    def assert_shows_only(self, picture, colour, what):
        """All of the picture but sway's border (2 pixels, and a margin for
        4:2:0 colour at its edge) is `colour`."""
        inner = [pixel for row in picture[4:-4] for pixel in row[4:-4]]
        wrong = [pixel for pixel in inner if not close_to(pixel, colour)]
        self.assertFalse(wrong, f"{what}: {len(wrong)} of {len(inner)} pixels are not {colour}, as {wrong[:5]}")

    def test_a_listed_window_is_recorded_at_its_size_showing_it_alone(self):
        foot = self.listed("foot")
        prepared, movie, _ = self.record(0.5, windowId=int(foot["id"]))
        self.assertTrue(prepared["windowCapture"])
        # Sizes are made even for 4:2:0 pictures.
        size = (int(foot["width"]) & ~1, int(foot["height"]) & ~1)
        self.assertEqual((prepared["width"], prepared["height"]), size)
        stream = ffprobe(movie)["streams"][0]
        self.assertEqual((stream["width"], stream["height"]), size)
        # foot is red to its edges; the green X client beside it is not in.
        self.assert_shows_only(last_frame(movie, *size), RED, "the movie is not foot's window")

    def test_the_window_is_followed_as_it_moves_and_resizes(self):
        window = self.listed("python3")
        self.sway(f"[con_id={window['id']}] floating enable, resize set 400 300, move position 700 300")
        self.addCleanup(self.sway, f"[con_id={window['id']}] floating disable")
        deadline = time.monotonic() + 10
        while (window := self.listed("python3"))["x"] != 700:
            self.assertLess(time.monotonic(), deadline, f"sway did not move the window: {window}")
            time.sleep(0.1)
        recorder = RecorderProcess(recorder_configuration(self.folder, windowId=int(window["id"])),
                                   env=self.session.env, command=[*USER, str(self.session.recorder)])
        prepared = self.wait_until_prepared(recorder)
        self.assertTrue(prepared["windowCapture"])
        size = (prepared["width"], prepared["height"])
        self.assertEqual(size, (int(window["width"]) & ~1, int(window["height"]) & ~1))
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        time.sleep(0.5)
        # Where it was, foot's red now shows: a crop that stayed would record it.
        self.sway(f"[con_id={window['id']}] move position 60 40")
        time.sleep(0.5)
        self.sway(f"[con_id={window['id']}] resize set 300 200")
        time.sleep(0.5)
        self.redraw()
        time.sleep(0.5)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)

        movie = self.folder / "movie.mov"
        centres = pixels(movie, size[0] // 2, size[1] // 2)
        self.assertGreaterEqual(len(centres), 3, "the moves gave no new frames")
        self.assertEqual([index for index, centre in enumerate(centres) if not close_to(centre, GREEN)], [],
                         f"frames whose middle is not the window: {centres}")
        # Smaller now, the window keeps its shape in the movie's frame:
        # nothing of foot around it.
        self.assertFalse([pixel for row in last_frame(movie, *size) for pixel in row if close_to(pixel, RED)],
                         "the last frame shows foot beside the window")


    def test_pointer_positions_are_the_windows(self):
        window = self.listed("python3")
        self.sway(f"[con_id={window['id']}] floating enable, resize set 400 300, move position 300 200")
        self.addCleanup(self.sway, f"[con_id={window['id']}] floating disable")
        deadline = time.monotonic() + 10
        while (window := self.listed("python3"))["x"] != 300:
            self.assertLess(time.monotonic(), deadline, f"sway did not move the window: {window}")
            time.sleep(0.1)
        # The headless seat has no pointer device to move: the pointer stays
        # where Xwayland, whose pointer the recorder reads, has it.
        location = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=self.session.x_client_env(),
                                  capture_output=True, text=True, timeout=20, check=True).stdout
        pointer = {k: int(v) for k, _, v in (line.partition("=") for line in location.split()) if k in ("X", "Y")}
        inside = (pointer["X"] - window["x"], pointer["Y"] - window["y"])
        self.assertTrue(0 < inside[0] < window["width"] and 0 < inside[1] < window["height"],
                        f"the pointer {pointer} is not over the window {window}")

        prepared, _, document = self.record(0.5, captureInput=True, windowId=int(window["id"]))
        self.assertTrue(prepared["windowCapture"])
        width, height = window["width"], window["height"]
        near = [s for s in document["cursor"]
                if abs(s["x"] * width - inside[0]) <= 2 and abs(s["y"] * height - inside[1]) <= 2]
        self.assertTrue(near, f"no sample at the window's {inside}: {document['cursor']}")


class StoppedPortalTest(unittest.TestCase):
    def test_a_stopped_portal_is_a_clear_error_with_exit_4(self):
        with WaylandSession() as session:
            portal = int((session.dir / "portal.pid").read_text())
            os.kill(portal, signal.SIGTERM)
            deadline = time.monotonic() + 10
            while Path(f"/proc/{portal}").exists() and Path(f"/proc/{portal}/stat").read_text().split()[2] != "Z":
                if time.monotonic() > deadline:
                    raise AssertionError("the portal did not stop within 10 s")
                time.sleep(0.05)
            folder = Path(tempfile.mkdtemp(prefix="kavlin-wayland-out."))
            try:
                os.chown(folder, USER_ID, USER_ID)
                recorder = RecorderProcess(recorder_configuration(folder), env=session.env,
                                           command=[*USER, str(session.recorder)])
                code, err = recorder.finish(timeout=60)
                self.assertEqual(code, 4, err)
                self.assertIn("ScreenCast portal does not answer", err)
                self.assertFalse((folder / "movie.mov").exists())
            finally:
                shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
