"""The movie shows what is on the screen at every moment, also when the
screen does not change: at the start, after a resume, in every mode."""
import json
import signal
import subprocess
import time
import unittest

from kavlin import MovingWindow, RecordingTestCase, ffprobe

RED, GREEN, BLUE, GREY = (255, 0, 0), (0, 255, 0), (0, 0, 255), (128, 128, 128)


def pixel(path, at_seconds, x, y):
    """The colour of one pixel of the picture shown at that time."""
    # Resampled at 20 pictures a second from the start, each picture shown
    # until the next one, as a player does; 4:2:0 pictures crop in whole
    # chroma blocks, so 2x2 pixels are taken and one kept.
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-vf", f"fps=20:start_time=0,crop=2:2:{x}:{y}",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
    index = int(at_seconds * 20)
    assert len(raw) >= (index + 1) * 12, f"no picture at {at_seconds}s ({len(raw) // 12} pictures)"
    return tuple(raw[index * 12:index * 12 + 3])


class ScreenPicture(RecordingTestCase):
    def set_root(self, colour):
        name = "#%02x%02x%02x" % colour
        subprocess.run(["xsetroot", "-solid", name], check=True, env=self.services.env)

    def assertColour(self, movie, at, x, y, expected):
        got = pixel(movie, at, x, y)
        # 4:2:0 video of a flat colour comes back within a few steps.
        self.assertTrue(all(abs(g - e) <= 24 for g, e in zip(got, expected)),
                        f"at {at}s pixel ({x},{y}) is {got}, expected {expected}")

    def finish_and_check_length(self, recorder):
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(recorder.types()[-1], "recordingFinished")
        movie = self.folder / "movie.mov"
        streams = [s for s in ffprobe(movie)["streams"] if s["codec_type"] == "video"]
        self.assertEqual(len(streams), 1, "the movie has its video track")
        duration_ms = json.loads((self.folder / "events.json").read_text())["durationMs"]
        self.assertAlmostEqual(float(streams[0]["duration"]), duration_ms / 1000, delta=1 / 30 + 1e-3)
        return movie, duration_ms / 1000

    def test_a_still_screen_is_shown_for_the_whole_recording(self):
        for delay in (0, 1.0):  # the start right away, or a second after the capture's first picture
            with self.subTest(delay=delay):
                self.set_root(GREY)
                recorder = self.recorder()
                recorder.wait_for("recordingPrepared")
                time.sleep(delay)
                recorder.signal(signal.SIGCONT)
                recorder.wait_for("recordingResumed")
                time.sleep(2)
                movie, length = self.finish_and_check_length(recorder)
                self.assertAlmostEqual(length, 2, delta=0.5)
                for at in (0, length / 2, length - 0.05):
                    self.assertColour(movie, at, 960, 540, GREY)
                movie.unlink()

    def test_what_changed_before_the_start_and_during_a_pause_is_shown(self):
        self.set_root(RED)
        recorder = self.recorder()
        recorder.wait_for("recordingPrepared")
        time.sleep(0.5)
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        time.sleep(1)
        self.set_root(GREEN)
        time.sleep(1)
        recorder.signal(signal.SIGTSTP)
        recorder.wait_for("recordingPaused")
        self.set_root(BLUE)
        time.sleep(1)
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed", count=2)
        time.sleep(1)
        movie, length = self.finish_and_check_length(recorder)
        self.assertAlmostEqual(length, 3, delta=0.5)
        self.assertColour(movie, 0.3, 100, 100, RED)
        self.assertColour(movie, 1.6, 100, 100, GREEN)
        self.assertColour(movie, length - 0.3, 100, 100, BLUE)

    def test_a_window_that_does_not_change_is_shown_for_the_whole_recording(self):
        self.set_root(GREY)
        window = MovingWindow(self.services.env, geometry="320x240+300+300", title="still", still=(0, 0, 1))
        try:
            time.sleep(0.5)
            recorder = self.recorder(windowId=window.xid)
            self.assertTrue(recorder.wait_for("recordingPrepared")["windowCapture"])
            time.sleep(1)
            recorder.signal(signal.SIGCONT)
            recorder.wait_for("recordingResumed")
            time.sleep(1)
            recorder.signal(signal.SIGTSTP)
            recorder.wait_for("recordingPaused")
            time.sleep(0.5)
            recorder.signal(signal.SIGCONT)
            recorder.wait_for("recordingResumed", count=2)
            time.sleep(1)
            movie, length = self.finish_and_check_length(recorder)
        finally:
            window.close()
        for at in (0, length / 2, length - 0.05):
            self.assertColour(movie, at, 160, 120, BLUE)

    def test_a_still_region_is_shown_for_the_whole_recording(self):
        self.set_root(GREEN)
        recorder = self.recorder(cropRect={"x": 200, "y": 100, "width": 640, "height": 360})
        recorder.wait_for("recordingPrepared")
        time.sleep(1)
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        time.sleep(1.5)
        movie, length = self.finish_and_check_length(recorder)
        for at in (0, length - 0.05):
            self.assertColour(movie, at, 320, 180, GREEN)


if __name__ == "__main__":
    unittest.main()
