"""Faults a hostile user finds: huge movies, a stop while the picture keeps
moving at a size the machine cannot keep up with, a movie folder that goes
away before the start, a disk that fills under the events file, a host that
closes its end of standard output."""
import json
import shutil
import signal
import subprocess
import time
import unittest

from kavlin import MovingWindow, RecorderProcess, RecordingTestCase, Services, binary, ffprobe, recorder_configuration


class RecorderFaults(RecordingTestCase):
    def test_a_scale_far_beyond_the_screens_pixels_records_them(self):
        # Such a movie would be larger than H.264 allows, and would show no
        # more than the screen's own pixels.
        for scale in (16, 100, 1e6):
            with self.subTest(scale=scale):
                recorder = self.recorder(scaleFactor=scale)
                prepared = recorder.wait_for("recordingPrepared")
                self.assertEqual((prepared["width"], prepared["height"]), (1920, 1080))
                recorder.signal(signal.SIGTERM)
                code, err = recorder.finish()
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(list(self.folder.iterdir()), [])

    def test_a_screen_larger_than_h264_allows_ends_the_set_up(self):
        with Services(screen="8192x4400") as services:
            recorder = RecorderProcess(recorder_configuration(self.folder), env=services.env)
            code, err = recorder.finish()
        self.assertEqual(code, 4, err)
        self.assertEqual(err, "Recorder preparation failed: the movie would be 8192x4400 pixels, larger than H.264 can "
                              "encode (at most 8192x4352 pixels in all, 16384 on a side)\n")
        self.assertEqual(recorder.types(), ["recordingStoppedWithError"])
        self.assertEqual(list(self.folder.iterdir()), [])

    def test_stopping_an_8k_recording_of_constant_motion_finishes(self):
        # A screen of its own, since no scale records more than the screen's
        # pixels.
        services = Services(screen="7680x4320").__enter__()
        self.addCleanup(services.__exit__, None, None, None)
        window = MovingWindow(services.env, geometry="7680x4320+0+0", title="full", every_ms=8)
        try:
            recorder = RecorderProcess(recorder_configuration(self.folder, scaleFactor=4, frameRate=60),
                                       env=services.env)
            prepared = recorder.wait_for("recordingPrepared")
            self.assertEqual((prepared["width"], prepared["height"]), (7680, 4320))
            recorder.signal(signal.SIGCONT)
            time.sleep(3)
            stopped = time.monotonic()
            recorder.signal(signal.SIGINT)
            # The capture used to grab for as long as the picture moved; the
            # bound is loose for a loaded machine, the fault was minutes.
            code, err = recorder.finish(timeout=15)
            took = time.monotonic() - stopped
        finally:
            window.close()
        self.assertEqual((code, err), (0, ""))
        self.assertLess(took, 10)
        stream = ffprobe(self.folder / "movie.mov")["streams"][0]
        self.assertEqual((stream["width"], stream["height"]), (7680, 4320))

    def test_a_movie_that_cannot_be_created_is_an_error_not_a_success(self):
        folder = self.folder / "movies"
        folder.mkdir()
        recorder = self.recorder(outputFile=str(folder / "movie.mov"))
        recorder.wait_for("recordingPrepared")
        shutil.rmtree(folder)
        recorder.signal(signal.SIGCONT)
        time.sleep(0.5)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        self.assertEqual(code, 7, err)
        self.assertIn("movie.mov", err)
        self.assertEqual(recorder.types()[-1], "recordingStoppedWithError")
        self.assertEqual(recorder.events()[-1]["message"], err.rstrip("\n"))

    def test_an_events_file_on_a_full_disk_is_said_and_the_movie_kept(self):
        small = self.folder / "small"
        small.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(small)], check=True)
        try:
            recorder = self.recorder(eventsFile=str(small / "events.json"))
            recorder.wait_for("recordingPrepared")
            recorder.signal(signal.SIGCONT)
            recorder.wait_for("recordingResumed")
            filled = subprocess.run(["dd", "if=/dev/zero", f"of={small / 'filler'}", "bs=64k"], capture_output=True,
                                    text=True)
            self.assertIn("No space left on device", filled.stderr)
            time.sleep(0.5)
            recorder.signal(signal.SIGINT)
            code, err = recorder.finish()
            left = sorted(p.name for p in small.iterdir())
        finally:
            subprocess.run(["umount", str(small)], check=True)
        self.assertEqual(code, 0, err)
        self.assertEqual(recorder.types()[-2:], ["eventsFileFailed", "recordingFinished"])
        message = recorder.events()[-2]["message"]
        self.assertEqual(err, message + "\n")
        self.assertIn(str(small / "events.json"), message)
        self.assertIn("No space left on device (errno 28)", message)
        self.assertEqual(left, ["filler"])
        self.assertEqual(ffprobe(self.folder / "movie.mov")["streams"][0]["codec_name"], "h264")
    def test_a_closed_standard_output_is_said_once_and_the_movie_still_finished(self):
        process = subprocess.Popen([binary("kavlin-recorder"), "record"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.services.env)
        process.stdin.write(json.dumps(recorder_configuration(self.folder)).encode())
        process.stdin.close()
        self.assertEqual(json.loads(process.stdout.readline())["type"], "recordingPrepared")
        process.stdout.close()
        # Each of these answers with an event line that now has nowhere to go.
        for number in (signal.SIGCONT, signal.SIGTSTP, signal.SIGCONT):
            process.send_signal(number)
            time.sleep(0.5)
        process.send_signal(signal.SIGINT)
        code = process.wait(timeout=30)
        err = process.stderr.read().decode()
        process.stderr.close()
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "Standard output cannot be written, so event lines are lost: Broken pipe (errno 32)\n")
        self.assertGreater(float(ffprobe(self.folder / "movie.mov")["format"]["duration"]), 0.5)


if __name__ == "__main__":
    unittest.main()
