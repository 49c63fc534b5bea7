"""kavlin-screenrec as a process: arguments, "READY", signals, exit codes and
the files it leaves, under a private Xvfb and sound server."""
import os
import signal
import subprocess
import time
import unittest

from kavlin import RecordingTestCase, binary
from screenrec import ScreenrecProcess, decode_errors, streams

USAGE = "usage: kavlin-screenrec <out.mov> [mic:1|0]\n"


class CommandLine(unittest.TestCase):
    def test_no_output_path_is_a_usage_error(self):
        run = subprocess.run([binary("kavlin-screenrec")], capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 2)
        self.assertEqual(run.stderr, USAGE)
        self.assertEqual(run.stdout, "")


class Recording(RecordingTestCase):
    moving_window = "640x360+100+100"

    def record(self, *args, name="movie.mov"):
        return ScreenrecProcess(self.folder / name, *args, env=self.services.env)

    def assert_playable(self, movie):
        video = [s for s in streams(movie) if s["codec_type"] == "video"]
        self.assertEqual(len(video), 1)
        self.assertEqual((video[0]["codec_name"], video[0]["width"], video[0]["height"], video[0]["pix_fmt"]),
                         ("h264", 1920, 1080, "yuv420p"))
        self.assertEqual(decode_errors(movie), "")
        return float(video[0]["duration"])

    def test_both_stop_signals_finish_a_playable_movie_that_lasts_until_the_stop(self):
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number.name):
                name = f"{number.name}.mov"
                recorder = self.record(name=name)
                ready = recorder.wait_ready()
                time.sleep(2)
                stopped = time.monotonic()
                recorder.signal(number)
                code, out, err = recorder.finish()
                self.assertEqual((code, out, err), (0, "READY\n", ""))
                duration = self.assert_playable(self.folder / name)
                # From the first frame to the signal. The frame was grabbed
                # after the start and before READY (which waits for the
                # writer to open, long on a loaded machine).
                self.assertGreater(duration, stopped - ready - 0.3)
                self.assertLess(duration, stopped - recorder.started + 0.3)

    def test_a_second_signal_while_finishing_changes_nothing(self):
        recorder = self.record()
        ready = recorder.wait_ready()
        time.sleep(2)
        stopped = time.monotonic()
        recorder.signal(signal.SIGINT)
        recorder.signal(signal.SIGTERM)
        recorder.signal(signal.SIGINT)
        code, out, err = recorder.finish()
        self.assertEqual((code, out, err), (0, "READY\n", ""))
        duration = self.assert_playable(self.folder / "movie.mov")
        self.assertGreater(duration, stopped - ready - 0.3)

    def test_a_stop_before_the_first_frame_ends_at_once_without_a_movie(self):
        # Sent while the recording is still being set up: the stop is kept,
        # and the process ends as soon as it can, with a movie only when a
        # frame had already started one.
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number.name):
                name = f"early-{number.name}.mov"
                recorder = self.record(name=name)
                recorder.wait_signals_taken()
                recorder.signal(number)
                code, out, err = recorder.finish(timeout=30)
                self.assertEqual((code, err), (0, ""))
                if out == "":
                    self.assertFalse((self.folder / name).exists())
                else:
                    self.assertEqual(out, "READY\n")
                    self.assert_playable(self.folder / name)

    def test_an_existing_file_is_left_alone(self):
        movie = self.folder / "movie.mov"
        content = os.urandom(4096)
        movie.write_bytes(content)
        recorder = self.record("1")
        code, out, err = recorder.finish(timeout=30)
        self.assertEqual((code, out, err), (3, "", "не удалось создать AVAssetWriter\n"))
        self.assertEqual(movie.read_bytes(), content)

    def test_a_folder_that_does_not_exist_is_a_writer_error(self):
        recorder = self.record(name="missing/movie.mov")
        code, out, err = recorder.finish(timeout=30)
        self.assertEqual((code, out, err), (3, "", "не удалось создать AVAssetWriter\n"))
        self.assertFalse((self.folder / "missing").exists())


class NoDisplay(unittest.TestCase):
    def test_a_display_that_cannot_be_opened_is_a_setup_error(self):
        env = dict(os.environ, DISPLAY=":9999")
        run = subprocess.run([binary("kavlin-screenrec"), "/tmp/kavlin-screenrec-no-display.mov"], env=env,
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 3)
        self.assertTrue(run.stderr.startswith("error: "), run.stderr)
        self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
        self.assertEqual(run.stdout, "")
        self.assertFalse(os.path.exists("/tmp/kavlin-screenrec-no-display.mov"))


if __name__ == "__main__":
    unittest.main()
