"""Capture never stops while the screen keeps changing: full-screen motion at
60 frames per second, recording after recording, in display and window mode."""
import signal
import time
import unittest

from kavlin import MovingWindow, RecordingTestCase, frame_times

RUN_SECONDS = 10


class CaptureKeepsUp(RecordingTestCase):
    def record_motion(self, runs, **overrides):
        for run in range(runs):
            with self.subTest(run=run):
                movie = self.folder / "movie.mov"
                recorder = self.recorder(frameRate=60, **overrides)
                recorder.wait_for("recordingPrepared")
                recorder.signal(signal.SIGCONT)
                recorder.wait_for("recordingResumed")
                time.sleep(RUN_SECONDS)
                recorder.signal(signal.SIGINT)
                code, err = recorder.finish()
                self.assertEqual((code, err), (0, ""))
                times = frame_times(movie)
                per_second = [0] * RUN_SECONDS
                for t in times:
                    if t < RUN_SECONDS:
                        per_second[int(t)] += 1
                self.assertNotIn(0, per_second, f"a whole second without pictures: {per_second}")
                movie.unlink()

    def test_full_screen_motion_at_60_fps(self):
        window = MovingWindow(self.services.env, geometry="1920x1080+0+0", title="full", every_ms=8)
        try:
            self.record_motion(10)
        finally:
            window.close()

    def test_a_window_in_motion_at_60_fps(self):
        window = MovingWindow(self.services.env, geometry="1280x720+100+100", title="window", every_ms=8)
        try:
            self.record_motion(3, windowId=window.xid)
        finally:
            window.close()


if __name__ == "__main__":
    unittest.main()
