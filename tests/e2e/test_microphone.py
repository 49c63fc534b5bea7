"""The microphone track under a real sound server: its format and length, the
choice of microphone, and its synchronisation with the picture.

The test services' sound server has two microphones: "fakemic", a 440 Hz
sine source, and "roommic", the default, which records what is played into
the null sink "micfeed"."""
import os
import signal
import struct
import subprocess
import time
from pathlib import Path

from kavlin import RecordingTestCase, binary, ffprobe, frame_times

AAC_FRAME = 1024 / 48000


def streams(path):
    probe = ffprobe(path)
    return {s["codec_type"]: s for s in probe["streams"]}, float(probe["format"]["duration"])


def decoded_sound(path):
    """The microphone track as mono float samples at 48 kHz, and the time of
    the first one."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-map", "0:a", "-f", "f32le", "-ac", "1",
                          "-ar", "48000", "-"], check=True, capture_output=True).stdout
    samples = struct.unpack(f"<{len(raw) // 4}f", raw)
    start = float(streams(path)[0]["audio"].get("start_time", 0))
    return samples, start


def peak(samples):
    return max((abs(s) for s in samples), default=0)


def tone_onsets(samples, start, loud=0.3, quiet_before=0.5):
    """Times where a loud stretch begins after at least `quiet_before`
    seconds without a loud sample."""
    onsets, last_loud = [], None
    for i, s in enumerate(samples):
        if abs(s) > loud:
            if last_loud is None or i - last_loud > quiet_before * 48000:
                onsets.append(start + i / 48000)
            last_loud = i
    return onsets


def colour_changes(path):
    """Times of the frames where the top-left 400x300 turns from dark to
    light or back."""
    times = frame_times(path)
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-map", "0:v", "-fps_mode", "passthrough",
                          "-vf", "crop=400:300:0:0,scale=4:3", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         check=True, capture_output=True).stdout
    levels = [sum(raw[i:i + 12]) / 12 for i in range(0, len(raw), 12)]
    assert len(levels) == len(times), (len(levels), len(times))
    changes = []
    for before, (time_, level) in zip(levels, list(zip(times, levels))[1:]):
        if (before < 128) != (level < 128):
            changes.append(time_)
    return changes


class Microphone(RecordingTestCase):
    def record(self, pauses=(), seconds=1.5, **overrides):
        """Records `seconds`, then each pause (seconds) followed by 1.5 s."""
        recorder = self.recorder(microphone=True, **overrides)
        recorder.wait_for("recordingPrepared")
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        time.sleep(seconds)
        # Each signal's answer is awaited, so that the recorder records and
        # pauses for at least these times however late a busy machine lets it
        # act on a signal.
        for count, pause in enumerate(pauses, 2):
            recorder.signal(signal.SIGTSTP)
            recorder.wait_for("recordingPaused", count=count - 1)
            time.sleep(pause)
            recorder.signal(signal.SIGCONT)
            recorder.wait_for("recordingResumed", count=count)
            time.sleep(1.5)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(recorder.types()[-1], "recordingFinished")
        return self.folder / "movie.mov"

    def duration_ms(self):
        import json
        return json.loads((self.folder / "events.json").read_text())["durationMs"]

    def test_two_tracks_as_long_as_the_recording_also_after_two_pauses(self):
        movie = self.record(pauses=(1.0, 0.7))
        tracks, _ = streams(movie)
        self.assertEqual(tracks["video"]["codec_name"], "h264")
        audio = tracks["audio"]
        self.assertEqual((audio["codec_name"], audio["sample_rate"], audio["channels"]), ("aac", "48000", 1))
        expected = self.duration_ms() / 1000
        self.assertAlmostEqual(expected, 4.5, delta=0.6)
        self.assertAlmostEqual(float(audio["duration"]), expected, delta=AAC_FRAME)
        self.assertAlmostEqual(float(audio.get("start_time", 0)), 0, delta=AAC_FRAME)
        self.assertAlmostEqual(float(tracks["video"]["duration"]), expected, delta=1 / 30)
        samples, _ = decoded_sound(movie)
        self.assertAlmostEqual(len(samples) / 48000, expected, delta=AAC_FRAME)

    def test_the_configured_microphone_else_the_default(self):
        cases = [("fakemic", True), ("no-such-microphone", False), (None, False)]
        for configured, hears_sine in cases:
            with self.subTest(configured=configured):
                for leftover in self.folder.iterdir():
                    leftover.unlink()
                overrides = {"microphoneDeviceId": configured} if configured else {}
                movie = self.record(**overrides)
                samples, _ = decoded_sound(movie)
                # "roommic" hears nothing while nothing plays into its feed.
                if hears_sine:
                    self.assertGreater(peak(samples), 0.05)
                else:
                    self.assertLess(peak(samples), 0.01)

    def test_a_source_that_delivers_in_bursts_fills_the_track_also_around_a_pause(self):
        # The sine source hands over two seconds of sound at once, each piece
        # two seconds after its first sample: the sound of the last seconds
        # before a pause or the stop comes after them.
        movie = self.record(pauses=(1.0,), microphoneDeviceId="fakemic")
        samples, start = decoded_sound(movie)
        self.assertAlmostEqual(start, 0, delta=AAC_FRAME)
        expected = self.duration_ms() / 1000
        self.assertAlmostEqual(len(samples) / 48000, expected, delta=AAC_FRAME)
        # Every 50 ms of the track holds the tone; the first and last AAC
        # frames are the encoder's ramps.
        window = 2400
        silent = [round(i / 48000, 2) for i in range(1024, len(samples) - 2048 - window, window)
                  if peak(samples[i:i + window]) < 0.05]
        self.assertEqual(silent, [], f"silent stretches (s) in a {expected:.2f} s track")

    def test_without_a_microphone_the_recording_does_not_start_and_leaves_no_file(self):
        env = dict(self.services.env, PULSE_SERVER="unix:/nonexistent/kavlin-no-server")
        from kavlin import RecorderProcess, recorder_configuration
        recorder = RecorderProcess(recorder_configuration(self.folder, microphone=True), env=env)
        code, err = recorder.finish()
        self.assertEqual(code, 4)
        self.assertEqual(err, "Recorder preparation failed: Microphone not found\n")
        self.assertEqual([e["type"] for e in recorder.events()], ["recordingStoppedWithError"])
        self.assertEqual(list(self.folder.iterdir()), [])

    def test_a_microphone_that_goes_away_leaves_a_complete_movie(self):
        pactl = lambda *args: subprocess.run(["pactl", *args], env=self.services.env, check=True,
                                             capture_output=True, text=True).stdout.strip()
        module = pactl("load-module", "module-remap-source", "master=micfeed.monitor", "source_name=leaving")
        recorder = self.recorder(microphone=True, microphoneDeviceId="leaving")
        recorder.wait_for("recordingPrepared")
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        time.sleep(1.0)
        pactl("unload-module", module)
        time.sleep(1.0)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(recorder.types()[-1], "recordingFinished")
        tracks, _ = streams(self.folder / "movie.mov")
        expected = self.duration_ms() / 1000
        self.assertAlmostEqual(float(tracks["video"]["duration"]), expected, delta=0.05)
        self.assertAlmostEqual(float(tracks["audio"]["duration"]), expected, delta=AAC_FRAME)
        samples, _ = decoded_sound(self.folder / "movie.mov")
        self.assertAlmostEqual(len(samples) / 48000, expected, delta=AAC_FRAME)

    def test_the_tone_starts_with_the_colour_change_at_the_start_and_after_each_pause(self):
        flasher = subprocess.Popen([binary("kavlin-test-flash-tone")], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, env=self.services.env, text=True)
        self.addCleanup(flasher.wait, 5)
        self.addCleanup(flasher.stdin.close)
        self.assertEqual(flasher.stdout.readline().strip(), "ready")

        def flip():
            flasher.stdin.write("flip\n")
            flasher.stdin.flush()
            self.assertEqual(flasher.stdout.readline().strip(), "flipped")

        # Only the flashing area is recorded: the picture of a whole 1080p
        # screen is grabbed late now and then on a busy machine while its
        # encoder warms up, which would measure the encoder, not the sound.
        recorder = self.recorder(microphone=True, frameRate=60, cropRect={"x": 0, "y": 0, "width": 400, "height": 300})
        recorder.wait_for("recordingPrepared")
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        time.sleep(1.5)
        flip()
        for pause in (1.0, 1.5):
            time.sleep(1.0)
            recorder.signal(signal.SIGTSTP)
            time.sleep(pause)
            recorder.signal(signal.SIGCONT)
            time.sleep(1.0)
            flip()
        time.sleep(1.0)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        self.assertEqual((code, err), (0, ""))

        movie = self.folder / "movie.mov"
        changes = colour_changes(movie)
        samples, start = decoded_sound(movie)
        onsets = tone_onsets(samples, start)
        self.assertEqual(len(changes), 3, f"colour changes at {changes}")
        self.assertEqual(len(onsets), 3, f"tone onsets at {onsets}")
        for when, (change, onset) in zip(("at the start", "after a pause", "after a second pause"),
                                         zip(changes, onsets)):
            self.assertLess(abs(onset - change), 0.050,
                            f"{when}: picture changes at {change:.3f} s, tone starts at {onset:.3f} s")
