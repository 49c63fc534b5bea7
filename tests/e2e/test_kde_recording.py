"""Recordings of a headless KDE Plasma session (KWin's virtual backend)
through its ScreenCast portal, xdg-desktop-portal-kde, whose "Screen
Sharing" dialog is answered with KWin's pointer the first time. The pointer
is moved and pressed through KWin's fake input protocol; the recorder runs
as the session's user.

KWin 5.27's virtual backend never tells a screen cast of an output that the
output changed (only its DRM and nested Wayland backends do), so a stream of
the screen carries the pointer and never a picture; KWin 6 tells it of every
frame it presents, so there the screen is recorded. A window's stream is fed
by the window's own damage and carries both on either. KWin 6 casts nothing
without OpenGL compositing, which its virtual backend has only on a GPU's
render node: on a machine without one the screen's start fails, and the
window tests are skipped."""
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
from kde_session import HEIGHT, USER, USER_ID, WIDTH, KdeSession, KWinPointer

# The X client (GTK through Xwayland) that the window tests record: it
# redraws every 50 ms, a sweeping white bar over a colour.
WINDOW_TITLE = "moving"


def frames(movie, width, height):
    """Every decoded frame of the movie, RGB bytes."""
    done = subprocess.run(["ffmpeg", "-v", "error", "-i", str(movie), "-fps_mode", "passthrough", "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=120)
    if done.returncode != 0 or not done.stdout:
        raise AssertionError(f"no frames in {movie}: {done.stderr.decode()}")
    size = width * height * 3
    return [done.stdout[i:i + size] for i in range(0, len(done.stdout), size)]


class KdeTestCase(unittest.TestCase):
    """One KDE session for the class, with a redrawing X client and KWin's
    pointer; KWin has the clicks effect unless the class says otherwise."""

    clicks = True
    x_client_geometry = "640x360+100+100"

    @classmethod
    def setUpClass(cls):
        cls.session = KdeSession(clicks=cls.clicks).start()
        try:
            cls.kwin6 = cls.session.kwin_version() >= (6,)
            cls.compositing = cls.session.compositing_type()
            cls.output_tile = cls.session.output_tile()
            cls.session.start_client([*USER, "/usr/bin/python3", str(cls.session.dir / "moving_window.py"),
                                      "--title", WINDOW_TITLE, "--geometry", cls.x_client_geometry, "--every", "50"],
                                     env=cls.session.x_client_env())
            cls.window = cls.session.window(WINDOW_TITLE)
            cls.pointer = KWinPointer(cls.session.dir, cls.session.env)
            cls.answered = set()
        except BaseException:
            cls.session.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.pointer.close()
        cls.session.stop()

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="kavlin-kde-out."))
        os.chown(self.folder, USER_ID, USER_ID)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def recorder(self, tile, **overrides):
        """A recorder that has asked the portal; its dialog is answered by
        clicking `tile` the first time for each tile (later the restore
        token spares it). Returns the recorder and the answerer, if any."""
        chooser = None if tile in self.answered else self.session.answer_chooser(tile)
        recorder = RecorderProcess(recorder_configuration(self.folder, **overrides), env=self.session.env,
                                   command=[*USER, str(self.session.recorder)])
        return recorder, chooser

    def answered_by(self, tile, chooser):
        if chooser:
            self.session.wait_for_chooser(chooser)
        type(self).answered.add(tile)

    def record_along_the_path(self, recorder):
        """Starts the prepared recording, moves the pointer along the class's
        PATH (points on the screen), presses at its end, and stops."""
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        for x, y in self.PATH:
            self.pointer.move_to(x, y)
            time.sleep(1)
        self.pointer.click()
        time.sleep(0.5)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)

    def assert_pointer_followed_the_path(self, origin, width, height):
        """The events file has the pointer at each point of PATH (within 3
        pixels, in a recording of `width` x `height` whose top left is at
        `origin` on the screen), named arrow, and one press at its end."""
        document = json.loads((self.folder / "events.json").read_text())
        for x, y in self.PATH:
            px, py = x - origin[0], y - origin[1]
            near = [s for s in document["cursor"]
                    if abs(s["x"] * width - px) <= 3 and abs(s["y"] * height - py) <= 3]
            self.assertTrue(near, f"no sample at {px},{py}: {document['cursor']}")
            self.assertEqual({s.get("kind") for s in near}, {"arrow"}, f"the shape at {px},{py}")
        events = document["events"]
        self.assertEqual([(e["type"], e["button"]) for e in events], [("mouseDown", 1), ("mouseUp", 1)], events)
        for event in events:
            self.assertAlmostEqual(event["x"] * width, self.PATH[-1][0] - origin[0], delta=3)
            self.assertAlmostEqual(event["y"] * height, self.PATH[-1][1] - origin[1], delta=3)


class KdeScreenTest(KdeTestCase):
    # On the screen: over the moving X client last, so that the press is seen.
    PATH = [(1000, 600), (200, 150), (660, 400)]

    def test_kwin_5_sends_no_picture_of_the_screen_so_the_start_fails_with_exit_6(self):
        if self.kwin6:
            self.skipTest("KWin 6's virtual backend tells a screen cast of each frame it presents")
        recorder, chooser = self.recorder(self.output_tile, captureInput=True)
        self.answered_by(self.output_tile, chooser)
        code, err = recorder.finish(timeout=90)
        self.assertEqual(code, 6, err)
        self.assertNotIn("recordingPrepared", recorder.types())
        self.assertIn("the compositor sent no picture within 20 s", err)
        self.assertFalse((self.folder / "movie.mov").exists(), "a movie was left behind")

    def test_kwin_6_without_opengl_casts_nothing_so_the_start_fails_with_exit_4(self):
        if not self.kwin6 or self.compositing == "OpenGL":
            self.skipTest("KWin 5 and KWin 6 with OpenGL cast the screen")
        recorder, chooser = self.recorder(self.output_tile, captureInput=True)
        self.answered_by(self.output_tile, chooser)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 4, err)
        self.assertNotIn("recordingPrepared", recorder.types())
        self.assertIn("The ScreenCast portal could not set up the screen cast (Start failed)", err)
        self.assertFalse((self.folder / "movie.mov").exists(), "a movie was left behind")

    def test_kwin_6_records_the_screen_with_the_pointer(self):
        if not self.kwin6 or self.compositing != "OpenGL":
            self.skipTest("KWin 5's virtual backend never tells a screen cast that its output changed, "
                          "and KWin 6 casts only with OpenGL")
        recorder, chooser = self.recorder(self.output_tile, captureInput=True)
        prepared = recorder.wait_for("recordingPrepared", timeout=90)
        self.answered_by(self.output_tile, chooser)
        self.assertFalse(prepared["windowCapture"])
        self.assertEqual((prepared["width"], prepared["height"]), (WIDTH, HEIGHT))
        self.record_along_the_path(recorder)

        movie = self.folder / "movie.mov"
        stream = ffprobe(movie)["streams"][0]
        self.assertEqual((stream["width"], stream["height"]), (WIDTH, HEIGHT))
        pictures = frames(movie, WIDTH, HEIGHT)
        # The X client redraws every 50 ms, where KWin placed it.
        self.assertGreaterEqual(len(set(pictures)), 10, f"{len(set(pictures))} distinct frames of {len(pictures)}")
        inside = (self.window["y"] + self.window["height"] // 2) * WIDTH + self.window["x"] + self.window["width"] // 2
        for picture in pictures:
            self.assertGreater(max(picture[inside * 3:inside * 3 + 3]), 100, "the window is not where KWin put it")

        self.assert_pointer_followed_the_path((0, 0), WIDTH, HEIGHT)


class KdeWindowTest(KdeTestCase):
    """The host's flow: a window picked from kavlin-accessibility's list, then
    recorded by its id, which asks for the window picked in the dialog: the
    moving X client, whose stream KWin feeds at the window's size."""

    PATH = [(200, 150), (420, 300), (660, 400)]  # in the window, on the screen

    def setUp(self):
        super().setUp()
        if self.kwin6 and self.compositing != "OpenGL":
            self.skipTest(f"KWin 6 casts no window while it composites with {self.compositing} (its virtual "
                          f"backend has OpenGL only on a GPU's render node)")

    def test_the_window_is_recorded_with_the_pointer_over_it_named_arrow(self):
        window_id = self.session.listed_window_id(WINDOW_TITLE)
        recorder, chooser = self.recorder(WINDOW_TITLE, captureInput=True, windowId=window_id)
        prepared = recorder.wait_for("recordingPrepared", timeout=90)
        self.answered_by(WINDOW_TITLE, chooser)
        # KDE's portal tells no size of a window's stream: the first picture
        # does.
        width, height = self.window["width"], self.window["height"]
        self.assertTrue(prepared["windowCapture"])
        self.assertEqual((prepared["width"], prepared["height"]), (width, height))
        self.record_along_the_path(recorder)

        movie = self.folder / "movie.mov"
        stream = ffprobe(movie)["streams"][0]
        self.assertEqual((stream["width"], stream["height"]), (width, height))
        pictures = frames(movie, width, height)
        # The window redraws every 50 ms: the movie moves (a still one would
        # have a picture or two), and is the window's, not black.
        self.assertGreaterEqual(len(set(pictures)), 10, f"{len(set(pictures))} distinct frames of {len(pictures)}")
        self.assertTrue(all(max(p) > 200 for p in pictures), "a frame is black")

        # The pointer's positions are the window's own; the press, which
        # KWin's clicks effect tells, is placed where the window's stream
        # last showed the pointer.
        self.assert_pointer_followed_the_path((self.window["x"], self.window["y"]), width, height)

        # The choice is kept for this window id: no dialog the second time.
        again_folder = self.folder / "again"
        again_folder.mkdir()
        os.chown(again_folder, USER_ID, USER_ID)
        again = RecorderProcess(recorder_configuration(again_folder, windowId=window_id),
                                env=self.session.env, command=[*USER, str(self.session.recorder)])
        self.assertTrue(again.wait_for("recordingPrepared", timeout=60)["windowCapture"])
        again.signal(signal.SIGTERM)
        code, err = again.finish(timeout=60)
        self.assertEqual(code, 0, err)

    def test_a_still_window_gives_its_picture_at_the_start(self):
        """KWin draws a window into its new stream once: a window that never
        changes is recorded too."""
        self.session.start_client([*USER, "/usr/bin/python3", str(self.session.dir / "moving_window.py"),
                                   "--title", "still", "--geometry", "320x200+800+400", "--still", "0,1,0"],
                                  env=self.session.x_client_env())
        window = self.session.window("still")
        recorder, chooser = self.recorder("still", windowId=4444)
        prepared = recorder.wait_for("recordingPrepared", timeout=90)
        self.answered_by("still", chooser)
        self.assertEqual((prepared["width"], prepared["height"]), (window["width"], window["height"]))
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        time.sleep(1)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)
        for picture in frames(self.folder / "movie.mov", window["width"], window["height"]):
            middle = (window["height"] // 2 * window["width"] + window["width"] // 2) * 3
            red, green, blue = picture[middle:middle + 3]
            self.assertTrue(red < 40 and green > 215 and blue < 40, f"not the green window: {red},{green},{blue}")


if __name__ == "__main__":
    unittest.main()
