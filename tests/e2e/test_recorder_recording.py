"""Real recordings under Xvfb: the movie, the events file, the signals."""
import json
import random
import resource
import signal
import subprocess
import time
import unittest
from pathlib import Path

from kavlin import (MovingWindow, RecorderProcess, RecordingTestCase, binary, ffprobe, frame_times,
                    recorder_configuration)


def video_stream(path):
    return next(s for s in ffprobe(path)["streams"] if s["codec_type"] == "video")


def process_state(pid):
    return Path(f"/proc/{pid}/stat").read_text().split(")")[-1].split()[0]


def mean_brightness(path, at_seconds, width, height):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-ss", str(at_seconds), "-i", str(path), "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "gray", "-"], check=True, capture_output=True).stdout
    assert len(raw) == width * height, (len(raw), width, height)
    return sum(raw) / len(raw)


class Recording(RecordingTestCase):
    moving_window = "640x360+200+150"

    def start(self, **overrides):
        recorder = self.recorder(**overrides)
        prepared = recorder.wait_for("recordingPrepared")
        return recorder, prepared

    def test_a_paused_recording_has_no_gap_and_lasts_durationMs(self):
        recorder, prepared = self.start(frameRate=30)
        self.assertEqual((prepared["width"], prepared["height"], prepared["windowCapture"]), (1920, 1080, False))
        # The recorder acts on each signal between its sending and its answer
        # (the stop's is the exit): these bound the time it recorded, however
        # late a busy machine lets it act.
        moments = []
        for number, answer, count in ((signal.SIGCONT, "recordingResumed", 1),
                                      (signal.SIGTSTP, "recordingPaused", 1),
                                      (signal.SIGCONT, "recordingResumed", 2)):
            sent = time.monotonic()
            recorder.signal(number)
            recorder.wait_for(answer, count=count)
            moments.append((sent, time.monotonic()))
            time.sleep(1.5)
        sent = time.monotonic()
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        moments.append((sent, time.monotonic()))
        (start_sent, start_answered), (pause_sent, pause_answered), (resume_sent, resume_answered), \
            (stop_sent, stop_answered) = moments
        shortest = pause_sent - start_answered + stop_sent - resume_answered
        longest = pause_answered - start_sent + stop_answered - resume_sent
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")
        self.assertEqual(recorder.types(), ["recordingPrepared", "recordingResumed", "recordingPaused",
                                            "recordingResumed", "recordingFinished"])
        self.assertEqual([e["resumed"] for e in recorder.events() if e["type"] == "recordingResumed"], [False, True])

        document = json.loads((self.folder / "events.json").read_text())
        self.assertEqual(document["cursor"], [])
        self.assertTrue(shortest * 1000 - 1 <= document["durationMs"] <= longest * 1000,
                        (shortest, document["durationMs"], longest))
        stream = video_stream(self.folder / "movie.mov")
        self.assertEqual((stream["codec_name"], stream["pix_fmt"]), ("h264", "yuv420p"))
        self.assertEqual((stream["width"], stream["height"]), (1920, 1080))
        duration = float(ffprobe(self.folder / "movie.mov")["format"]["duration"])
        self.assertAlmostEqual(duration, document["durationMs"] / 1000, delta=1 / 30)
        times = frame_times(self.folder / "movie.mov")
        self.assertEqual(times[0], 0)
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertLess(max(gaps), 0.25, "the pause must be cut out, not left as a gap")
        self.assertGreater(len(times), 45)

    def test_a_region_is_recorded_at_its_even_scaled_size(self):
        recorder, prepared = self.start(cropRect={"x": 100.5, "y": 50, "width": 801, "height": 451})
        self.assertEqual((prepared["width"], prepared["height"]), (800, 450))
        recorder.signal(signal.SIGCONT)
        time.sleep(1)
        recorder.signal(signal.SIGINT)
        self.assertEqual(recorder.finish()[0], 0)
        stream = video_stream(self.folder / "movie.mov")
        self.assertEqual((stream["width"], stream["height"]), (800, 450))

    def test_a_window_recording_follows_the_moving_window(self):
        window = MovingWindow(self.services.env, geometry="401x301+50+600", title="wanderer", move_to=(1200, 100),
                              after=1.0)
        try:
            recorder, prepared = self.start(windowId=window.xid, scaleFactor=1)
            self.assertEqual((prepared["width"], prepared["height"], prepared["windowCapture"]), (400, 300, True))
            recorder.signal(signal.SIGCONT)
            time.sleep(2.5)
            recorder.signal(signal.SIGINT)
            self.assertEqual(recorder.finish()[0], 0)
        finally:
            window.close()
        movie = self.folder / "movie.mov"
        stream = video_stream(movie)
        self.assertEqual((stream["width"], stream["height"]), (400, 300))
        # Before and after the move the picture is the window's own, never
        # the black desktop it left behind.
        for at in (0.3, 2.2):
            self.assertGreater(mean_brightness(movie, at, 400, 300), 40, f"at {at}s")

    def test_stop_before_start_keeps_only_an_empty_events_file(self):
        recorder, _ = self.start()
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(recorder.types(), ["recordingPrepared"])
        self.assertFalse((self.folder / "movie.mov").exists())
        self.assertEqual(json.loads((self.folder / "events.json").read_text()),
                         {"durationMs": 0, "cursor": [], "events": []})

    def test_cancel_at_any_point_leaves_nothing(self):
        for moment in ("prepared", "recording", "paused"):
            with self.subTest(moment):
                recorder, _ = self.start()
                if moment != "prepared":
                    recorder.signal(signal.SIGCONT)
                    time.sleep(0.7)
                if moment == "paused":
                    recorder.signal(signal.SIGTSTP)
                    recorder.wait_for("recordingPaused")
                recorder.signal(signal.SIGTERM)
                self.assertEqual(recorder.finish()[0], 0)
                self.assertNotIn("recordingFinished", recorder.types())
                self.assertEqual(list(self.folder.iterdir()), [])

    def test_sigtstp_pauses_and_never_stops_the_process(self):
        recorder, _ = self.start()
        recorder.signal(signal.SIGTSTP)  # before the start: ignored
        time.sleep(0.3)
        self.assertNotEqual(process_state(recorder.process.pid), "T")
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        recorder.signal(signal.SIGTSTP)
        recorder.wait_for("recordingPaused")
        time.sleep(0.3)
        self.assertNotEqual(process_state(recorder.process.pid), "T")
        recorder.signal(signal.SIGINT)
        self.assertEqual(recorder.finish()[0], 0)
        self.assertEqual(recorder.types(), ["recordingPrepared", "recordingResumed", "recordingPaused",
                                            "recordingFinished"])

    def test_a_missing_output_folder_ends_the_set_up(self):
        recorder = self.recorder(outputFile=str(self.folder / "no/movie.mov"))
        code, err = recorder.finish()
        self.assertEqual(code, 4)
        self.assertTrue(err.startswith("Recorder preparation failed: "), err)
        self.assertEqual(recorder.events(), [{"type": "recordingStoppedWithError", "message": err[:-1]}])

    def test_a_movie_that_cannot_grow_at_the_end_gives_exit_7(self):
        # Once recorded, the movie may grow no further: what finishing adds
        # (its last fragment and index) is refused, as a disk that filled up
        # refuses it. A limit on the file's size, set at the movie's size of
        # the moment, refuses it whatever the screen showed; a small disk
        # did only when the screen moved enough to fill it (a still screen's
        # whole movie fits in one page of a tmpfs). With SIGXFSZ ignored the
        # refused write fails with EFBIG instead of ending the process.
        ignoring = ["sh", "-c", 'trap "" XFSZ; exec "$0" "$@"', binary("kavlin-recorder")]
        movie = self.folder / "movie.mov"
        recorder = RecorderProcess(recorder_configuration(self.folder, outputFile=str(movie)),
                                   env=self.services.env, command=ignoring)
        recorder.wait_for("recordingPrepared")
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        time.sleep(2)
        resource.prlimit(recorder.process.pid, resource.RLIMIT_FSIZE, (movie.stat().st_size, resource.RLIM_INFINITY))
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        self.assertEqual(code, 7, err)
        self.assertIn("File too large", err, "the writer's error is said")
        self.assertEqual(recorder.types()[-1], "recordingStoppedWithError")

    def test_random_signal_sequences_always_end_cleanly(self):
        rng = random.Random(20261216)
        for run in range(10):
            folder = self.folder / f"run{run}"
            folder.mkdir()
            recorder = RecorderProcess(recorder_configuration(folder), env=self.services.env)
            recorder.wait_for("recordingPrepared")
            sequence = [rng.choice([signal.SIGCONT, signal.SIGCONT, signal.SIGTSTP, signal.SIGINT, signal.SIGTERM])
                        for _ in range(rng.randint(1, 8))]
            for number in sequence:
                recorder.signal(number)
                time.sleep(rng.uniform(0, 0.3))
            # Whatever came before, an interrupt ends it.
            recorder.signal(signal.SIGINT)
            code, err = recorder.finish(timeout=20)
            with self.subTest(run=run, sequence=[s.name for s in sequence]):
                self.assertEqual(code, 0, err)
                finished = "recordingFinished" in recorder.types()
                cancelled = signal.SIGTERM in sequence and sequence.index(signal.SIGTERM) < (
                    sequence.index(signal.SIGINT) if signal.SIGINT in sequence else len(sequence))
                if cancelled:
                    self.assertEqual(list(folder.iterdir()), [])
                    continue
                document = json.loads((folder / "events.json").read_text())
                movie = folder / "movie.mov"
                if finished:
                    duration = float(ffprobe(movie)["format"]["duration"])
                    self.assertAlmostEqual(duration, document["durationMs"] / 1000, delta=1 / 30 + 1e-3)
                else:
                    self.assertFalse(movie.exists())
                    self.assertEqual(document["durationMs"], 0)


if __name__ == "__main__":
    unittest.main()
