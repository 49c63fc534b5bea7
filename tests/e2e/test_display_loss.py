"""The X server dies under a running recording: the process waits for its
signals, and what was recorded is kept."""
import json
import os
import signal
import tempfile
import time
import unittest
from pathlib import Path

from kavlin import MovingWindow, RecorderProcess, Services, ffprobe, recorder_configuration

SCREEN = (1920, 1080)


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().split(")")[-1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class DisplayLoss(unittest.TestCase):
    # Each test kills its display, so each has services of its own.
    def setUp(self):
        self.services = Services().__enter__()
        self.addCleanup(self.services.__exit__, None, None, None)
        self._folder = tempfile.TemporaryDirectory()
        self.addCleanup(self._folder.cleanup)
        self.folder = Path(self._folder.name)
        self.window = MovingWindow(self.services.env, geometry="640x360+200+150")
        self.addCleanup(self.window.close)

    def record_then_lose_the_display(self, **overrides):
        recorder = RecorderProcess(recorder_configuration(
            self.folder, captureInput=True, displayBounds={"x": 0, "y": 0, "width": SCREEN[0], "height": SCREEN[1]},
            **overrides), env=self.services.env)
        self.addCleanup(lambda: recorder.process.poll() is None and recorder.process.kill())
        recorder.wait_for("recordingPrepared")
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        time.sleep(1)
        os.kill(int((self.services.dir / "xvfb.pid").read_text()), signal.SIGKILL)
        time.sleep(1)
        self.assertIsNone(recorder.process.poll(), "the recorder must outlive its display")
        # A thread that spins on the dead connection would take a whole core.
        before = cpu_seconds(recorder.process.pid)
        time.sleep(1)
        self.assertLess(cpu_seconds(recorder.process.pid) - before, 0.3)
        self.assertIsNone(recorder.process.poll())
        os.set_blocking(recorder.process.stderr.fileno(), False)
        self.assertIn(recorder.process.stderr.read(), (None, b""), "nothing may be said on stderr")
        os.set_blocking(recorder.process.stderr.fileno(), True)
        return recorder

    def test_sigint_after_the_loss_finishes_a_complete_movie(self):
        recorder = self.record_then_lose_the_display()
        self.finish_and_check(recorder, SCREEN)

    def test_a_window_recording_follows_its_window_until_the_loss_and_finishes(self):
        recorder = self.record_then_lose_the_display(windowId=self.window.xid)
        self.finish_and_check(recorder, (640, 360))

    def finish_and_check(self, recorder, size):
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(recorder.types()[-1], "recordingFinished")

        document = json.loads((self.folder / "events.json").read_text())
        self.assertGreater(document["durationMs"], 2500)
        probe = ffprobe(self.folder / "movie.mov")
        video = next(s for s in probe["streams"] if s["codec_type"] == "video")
        self.assertEqual((video["width"], video["height"]), size)
        self.assertAlmostEqual(float(probe["format"]["duration"]), document["durationMs"] / 1000, delta=1 / 30)

    def test_sigterm_after_the_loss_cancels(self):
        recorder = self.record_then_lose_the_display()
        recorder.signal(signal.SIGTERM)
        code, err = recorder.finish()
        self.assertEqual((code, err), (0, ""))
        self.assertNotIn("recordingFinished", recorder.types())
        self.assertEqual(list(self.folder.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
