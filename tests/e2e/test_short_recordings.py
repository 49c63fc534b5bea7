"""Recordings stopped right after they start, over and over: finishing races
the frames, the input and the writer still in flight, and must never lose
the process or the movie."""
import json
import os
import random
import signal
import subprocess
import time
import unittest

from kavlin import RecordingTestCase, ffprobe

# Each configuration row is recorded this many times (more for a stress run).
RUNS = int(os.environ.get("KAVLIN_SHORT_RECORDING_RUNS", "25"))


class ShortRecordings(RecordingTestCase):
    moving_window = "640x360+200+150"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The pointer keeps moving, so the input path is busy as well.
        cls.mouse = subprocess.Popen(
            ["bash", "-c", "while :; do xdotool mousemove --sync 300 300 mousemove --sync 700 500 "
                           "click 1 >/dev/null 2>&1; done"], env=cls.services.env)

    @classmethod
    def tearDownClass(cls):
        cls.mouse.kill()
        cls.mouse.wait()
        super().tearDownClass()

    def rows(self):
        bounds = {"x": 0, "y": 0, "width": 1920, "height": 1080}
        return {
            "display": {},
            "display with input and exclusions": {
                "captureInput": True, "displayBounds": bounds, "excludedWindowIds": [self.window.xid],
                "cropRect": {"x": 10, "y": 20, "width": 900, "height": 500}, "windowId": 4294967295},
            "window with input": {"captureInput": True, "displayBounds": bounds, "windowId": self.window.xid},
            # The sound is in its file only once a buffer reached it after the
            # start: the file is there exactly when it was started.
            "display with the computer's sound": {"systemAudioFile": "system.m4a"},
        }

    def test_stopped_at_once_over_and_over(self):
        rng = random.Random(18)
        for name, overrides in self.rows().items():
            for run in range(RUNS):
                folder = self.folder / f"{name.replace(' ', '-')}-{run}"
                folder.mkdir()
                configuration = dict(overrides)
                if "systemAudioFile" in overrides:
                    configuration["systemAudioFile"] = str(folder / overrides["systemAudioFile"])
                recorder = self.recorder(outputFile=str(folder / "movie.mov"),
                                         eventsFile=str(folder / "events.json"), frameRate=60, **configuration)
                recorder.wait_for("recordingPrepared")
                recorder.signal(signal.SIGCONT)
                time.sleep(rng.uniform(0.02, 0.7))
                recorder.signal(signal.SIGINT)
                code, err = recorder.finish()
                with self.subTest(row=name, run=run):
                    self.assertEqual((code, err), (0, ""), "no death by a signal, no report")
                    self.assertEqual(recorder.types()[-1], "recordingFinished")
                    sound = "systemAudioStarted" in recorder.types()
                    self.assertEqual(sorted(p.name for p in folder.iterdir()),
                                     ["events.json", "movie.mov"] + (["system.m4a"] if sound else []))
                    document = json.loads((folder / "events.json").read_text())
                    duration = float(ffprobe(folder / "movie.mov")["format"]["duration"])
                    self.assertAlmostEqual(duration, document["durationMs"] / 1000, delta=1 / 60 + 1e-3)
                    if sound:
                        sound_duration = float(ffprobe(folder / "system.m4a")["format"]["duration"])
                        self.assertAlmostEqual(sound_duration, duration, delta=1024 / 48000 + 1 / 60)


if __name__ == "__main__":
    unittest.main()
