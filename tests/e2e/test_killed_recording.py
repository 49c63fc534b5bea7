"""A recorder killed outright leaves a movie that plays up to shortly before
the kill; one stopped normally leaves a standard, unfragmented movie."""
import random
import signal
import struct
import subprocess
import time
import unittest

from kavlin import RecordingTestCase, ffprobe, frame_times


def boxes(data, start, end):
    """(type, position, size) of the boxes between start and end."""
    found = []
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        if size == 1:
            size = struct.unpack(">Q", data[start + 8:start + 16])[0]
        if size < 8 or start + size > end:
            raise AssertionError(f"a box runs past its container at {start}")
        found.append((kind.decode("latin-1"), start, size))
        start += size
    return found


def ffmpeg_errors(path):
    """What ffmpeg says while decoding the whole file; empty when all is well."""
    # The frames keep their own times and time base, which a constant-rate
    # output would squeeze together and complain about.
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-fps_mode", "passthrough", "-enc_time_base",
                             "-1", "-f", "null", "-"],
                            capture_output=True, text=True, timeout=120)
    return result.stderr if result.returncode == 0 else f"exit {result.returncode}: {result.stderr}"


def gstreamer_plays(path):
    result = subprocess.run(["gst-launch-1.0", "-q", "playbin", f"uri=file://{path}", "video-sink=fakesink",
                             "audio-sink=fakesink"], capture_output=True, text=True, timeout=120)
    return result.returncode == 0


class KilledRecording(RecordingTestCase):
    moving_window = "640x360+200+150"

    def test_a_killed_recorder_leaves_a_movie_that_plays_up_to_2_s_before_the_kill(self):
        rng = random.Random(20261216)
        for run in range(10):
            folder = self.folder / f"run{run}"
            folder.mkdir()
            # Fragments close every second and key frames come every 2 s:
            # kills at random moments of up to 10 s meet every phase of both.
            recording_seconds = rng.uniform(3, 10)
            pause_at = rng.uniform(2.5, recording_seconds - 0.5) if run % 2 else None
            recorder = self.recorder(outputFile=str(folder / "movie.mov"), eventsFile=str(folder / "events.json"))
            recorder.wait_for("recordingPrepared")
            # The timeline counts from the resume signal; a recording time
            # taken at the signals is, if anything, later than the recorder's.
            recorder.signal(signal.SIGCONT)
            recorder.wait_for("recordingResumed")
            started = time.monotonic()
            recorded = 0.0
            if pause_at is not None:
                time.sleep(pause_at)
                recorder.signal(signal.SIGTSTP)
                recorded = time.monotonic() - started
                recorder.wait_for("recordingPaused")
                paused_for = rng.uniform(0.5, 2)
                if run % 4 == 1:
                    # Killed during the pause.
                    time.sleep(paused_for)
                else:
                    time.sleep(paused_for)
                    resumed = time.monotonic()
                    recorder.signal(signal.SIGCONT)
                    time.sleep(recording_seconds - pause_at)
                    recorded += time.monotonic() - resumed
            else:
                time.sleep(recording_seconds)
                recorded = time.monotonic() - started
            recorder.signal(signal.SIGKILL)
            code, _ = recorder.finish()
            movie = folder / "movie.mov"
            with self.subTest(run=run, recorded=round(recorded, 2), pause_at=pause_at):
                self.assertEqual(code, -signal.SIGKILL)
                self.assertTrue(movie.exists())
                self.assertEqual(ffmpeg_errors(movie), "")
                times = frame_times(movie)
                self.assertGreater(len(times), 0)
                self.assertGreaterEqual(times[-1], recorded - 2, f"the movie ends at {times[-1]:.2f} s")
                self.assertLessEqual(times[-1], recorded + 0.5)
                self.assertTrue(gstreamer_plays(movie), "GStreamer cannot play it")

    def test_a_normal_stop_leaves_a_standard_movie_without_fragments(self):
        recorder = self.recorder()
        recorder.wait_for("recordingPrepared")
        recorder.signal(signal.SIGCONT)
        time.sleep(3.5)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        self.assertEqual(code, 0, err)
        movie = self.folder / "movie.mov"
        data = movie.read_bytes()
        top = boxes(data, 0, len(data))
        self.assertEqual([kind for kind, _, _ in top], ["ftyp", "free", "wide", "mdat", "moov"])
        self.assertEqual(data[8:20], b"qt  \x00\x00\x02\x00qt  ")
        _, moov_at, moov_size = top[4]
        inside = [kind for kind, _, _ in boxes(data, moov_at + 8, moov_at + moov_size)]
        self.assertNotIn("mvex", inside)
        self.assertEqual(ffprobe(movie)["format"]["tags"]["major_brand"], "qt  ")
        self.assertEqual(ffmpeg_errors(movie), "")
        self.assertTrue(gstreamer_plays(movie))

    def test_a_disk_that_fills_while_recording_gives_exit_7_and_keeps_only_what_plays(self):
        mount = self.folder / "small"
        mount.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", str(mount)], check=True)
        try:
            movie = mount / "movie.mov"
            recorder = self.recorder(outputFile=str(movie), eventsFile=str(self.folder / "e.json"))
            recorder.wait_for("recordingPrepared")
            recorder.signal(signal.SIGCONT)
            # A few fragments first, then the disk fills up under the recording.
            deadline = time.monotonic() + 30
            while not movie.exists() or movie.stat().st_size < 200_000:
                self.assertLess(time.monotonic(), deadline, "the movie never grew")
                time.sleep(0.1)
            subprocess.run(["dd", "if=/dev/zero", f"of={mount / 'filler'}", "bs=64k"], capture_output=True)
            time.sleep(3)
            recorder.signal(signal.SIGINT)
            code, err = recorder.finish()
            self.assertEqual(code, 7, err)
            self.assertIn("No space left on device", err)
            self.assertEqual(ffmpeg_errors(movie), "")
            self.assertGreater(len(frame_times(movie)), 0)
        finally:
            subprocess.run(["umount", str(mount)], check=False)


if __name__ == "__main__":
    unittest.main()
