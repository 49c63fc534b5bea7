"""kavlin-screenrec end to end: real recordings of a moving Xvfb screen, with
and without the private sound server's default microphone, checked with
ffprobe and the decoded sound."""
import array
import math
import signal
import subprocess
import time

from kavlin import RecordingTestCase
from screenrec import ScreenrecProcess, decode_errors, streams

RATE = 48000
# The default microphone of the test services records what is played into
# this sink.
MICROPHONE_FEED = "micfeed"


def sound(movie):
    """The movie's sound as mono float samples at 48 kHz."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(movie), "-map", "0:a", "-ac", "1", "-ar", str(RATE),
                          "-f", "f32le", "-"], check=True, capture_output=True).stdout
    samples = array.array("f")
    samples.frombytes(raw)
    return samples


def levels(samples, window=0.1):
    """Root mean square of each `window` seconds."""
    size = int(RATE * window)
    return [math.sqrt(sum(v * v for v in samples[i:i + size]) / size)
            for i in range(0, len(samples) - size + 1, size)]


class Tone:
    """A steady 440 Hz tone played into the microphone's feed."""

    def __init__(self, env, folder, seconds=20, amplitude=0.5):
        samples = array.array("f", (amplitude * math.sin(2 * math.pi * 440 * i / RATE)
                                    for i in range(RATE * seconds)))
        path = folder / "tone.raw"
        path.write_bytes(samples.tobytes())
        self.process = subprocess.Popen(["pacat", "--playback", "-d", MICROPHONE_FEED, "--raw", "--format=float32le",
                                         f"--rate={RATE}", "--channels=1", "--latency-msec=200", str(path)], env=env)

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=10)


class ScreenrecRecording(RecordingTestCase):
    moving_window = "640x360+100+100"

    def record(self, *args, seconds=3, env=None, name="movie.mov"):
        """Records for `seconds` after READY; returns the movie and stderr."""
        recorder = ScreenrecProcess(self.folder / name, *args, env=env or self.services.env)
        recorder.wait_ready()
        time.sleep(seconds)
        recorder.signal(signal.SIGINT)
        code, out, err = recorder.finish()
        self.assertEqual((code, out), (0, "READY\n"), err)
        movie = self.folder / name
        self.assertEqual(decode_errors(movie), "")
        return movie, err

    def tracks(self, movie):
        found = {}
        for stream in streams(movie):
            self.assertNotIn(stream["codec_type"], found)
            found[stream["codec_type"]] = stream
        video = found["video"]
        self.assertEqual((video["codec_name"], video["width"], video["height"], video["pix_fmt"]),
                         ("h264", 1920, 1080, "yuv420p"))
        return found

    def test_the_microphone_is_recorded_only_when_asked_with_exactly_1(self):
        for args in ((), ("0",), ("mic:1",), ("true",), ("1 ",)):
            with self.subTest(args=args):
                movie, err = self.record(*args, seconds=1, name=f"no-mic-{len(args)}-{''.join(args)}.mov")
                self.assertEqual(err, "")
                self.assertEqual(set(self.tracks(movie)), {"video"})

    def test_the_microphone_track_holds_the_sound_without_gaps_until_the_stop(self):
        tone = Tone(self.services.env, self.folder)
        try:
            time.sleep(1)
            movie, err = self.record("1", seconds=4)
        finally:
            tone.stop()
        self.assertEqual(err, "")
        tracks = self.tracks(movie)
        audio = tracks["audio"]
        self.assertTrue(audio["codec_name"].startswith("pcm_"), audio["codec_name"])
        self.assertAlmostEqual(float(audio["duration"]), float(tracks["video"]["duration"]), delta=0.05)
        self.assertGreater(float(audio["duration"]), 3.5)
        # A sound server's record stream may take a moment to deliver its
        # first buffer; from then on the tone fills the track up to the stop.
        # Sound stamped on another clock, or stretched, would leave silent
        # stretches; the last tenth of a second may be partly silence.
        windows = levels(sound(movie))
        first = next((i for i, level in enumerate(windows) if level >= 0.2), None)
        self.assertIsNotNone(first, "the track is silent")
        self.assertLess(first * 0.1, 1.5, f"the sound starts only at {first * 0.1:.1f} s")
        quiet = [round(i * 0.1, 1) for i, level in enumerate(windows[first:-1], first) if level < 0.2]
        self.assertEqual(quiet, [], f"silent windows (s) of {len(windows)}: {quiet}")

    def test_a_microphone_that_cannot_start_leaves_a_silent_track(self):
        env = dict(self.services.env, PULSE_SERVER="unix:/nonexistent/native")
        movie, err = self.record("1", seconds=2, env=env)
        self.assertTrue(err.startswith("mic error: "), err)
        self.assertEqual(err.count("\n"), 1, err)
        tracks = self.tracks(movie)
        self.assertAlmostEqual(float(tracks["audio"]["duration"]), float(tracks["video"]["duration"]), delta=0.05)
        self.assertEqual(max(levels(sound(movie))), 0)


if __name__ == "__main__":
    import unittest
    unittest.main()
