"""The computer's own sound in a file of its own, under a real sound server:
what is in it (everything played except by the host and its helpers), its
length and timeline beside the movie, and how it fails.

The host here is this test process: it is the recorder's parent. A player it
starts itself is one of the host's helpers; a player started with setsid -f
belongs to another process tree."""
import os
import signal
import struct
import subprocess
import tempfile
import time
from pathlib import Path

from kavlin import RecorderProcess, RecordingTestCase, ffprobe, recorder_configuration

AAC_FRAME = 1024 / 48000


def tone(folder, level, frequency=440, seconds=30):
    path = Path(folder) / f"tone-{frequency}-{level}.wav"
    if not path.exists():
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", str(path), "synth", str(seconds), "sine",
                        str(frequency), "vol", str(level)], check=True)
    return path


def play_outside(env, folder, level, frequency=660):
    """A player in a process tree of its own; its process id."""
    pid_file = Path(folder) / f"outside-{frequency}-{level}-{time.monotonic_ns()}.pid"
    subprocess.run(["setsid", "-f", "sh", "-c", f'echo $$ > "{pid_file}"; exec paplay "$0"',
                    str(tone(folder, level, frequency))], env=env, check=True)
    deadline = time.monotonic() + 10
    while not pid_file.exists() or not pid_file.read_text().strip():
        if time.monotonic() > deadline:
            raise AssertionError("the outside player did not start")
        time.sleep(0.02)
    return int(pid_file.read_text())


def stop_players(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def decoded(path):
    """The file's sound as mono float samples at 48 kHz (the left channel)."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-map", "0:a", "-af", "pan=mono|c0=c0", "-f",
                          "f32le", "-ar", "48000", "-"], check=True, capture_output=True).stdout
    return struct.unpack(f"<{len(raw) // 4}f", raw)


def window_rms(samples, window=480):
    """The RMS of each 10 ms of the sound."""
    return [(sum(s * s for s in samples[i:i + window]) / window) ** 0.5
            for i in range(0, len(samples) - window + 1, window)]


def longest_run(flags, value):
    longest = current = 0
    for flag in flags:
        current = current + 1 if flag == value else 0
        longest = max(longest, current)
    return longest


def runs(flags):
    """Where the false stretches are, as (first window, length)."""
    found, start = [], None
    for i, flag in enumerate(list(flags) + [True]):
        if not flag and start is None:
            start = i
        elif flag and start is not None:
            found.append((start, i - start))
            start = None
    return found


def peak(samples):
    return max((abs(s) for s in samples), default=0)


def stream_of(path):
    probe = ffprobe(path)
    (stream,) = probe["streams"]
    return stream


class SystemAudio(RecordingTestCase):
    def setUp(self):
        super().setUp()
        self.sounds = tempfile.mkdtemp(prefix="kavlin-tones.")
        self.outside = []

    def tearDown(self):
        stop_players(self.outside)
        subprocess.run(["rm", "-rf", self.sounds], check=False)
        super().tearDown()

    def play_inside(self, level, frequency=440):
        """A player that this process starts: a descendant of the recorder's
        parent."""
        player = subprocess.Popen(["paplay", str(tone(self.sounds, level, frequency))], env=self.services.env)
        self.addCleanup(player.wait, 5)
        self.addCleanup(player.kill)
        self.wait_for_players(1)
        return player

    def play_outside(self, level, frequency=660):
        self.outside.append(play_outside(self.services.env, self.sounds, level, frequency))
        self.wait_for_players(len(self.outside))

    def wait_for_players(self, count):
        deadline = time.monotonic() + 10
        while True:
            listed = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=self.services.env,
                                    capture_output=True, text=True).stdout.strip().splitlines()
            if len(listed) >= count:
                return
            self.assertLess(time.monotonic(), deadline, f"{count} players never showed up: {listed}")
            time.sleep(0.05)

    def record(self, seconds=2.0, pauses=(), during=None, stop=signal.SIGINT, env=None, **overrides):
        """Records `seconds`, then each pause followed by `seconds`; `during`
        runs one second in."""
        overrides.setdefault("systemAudioFile", str(self.folder / "system.m4a"))
        recorder = RecorderProcess(recorder_configuration(self.folder, **overrides), env=env or self.services.env)
        recorder.wait_for("recordingPrepared")
        # The test server's null sink renders up to two seconds ahead (for
        # players with deep buffers, or for nobody) and follows the
        # recorder's low latency only after that; a sound card's sink follows
        # at once.
        time.sleep(2.0)
        self.resumed_at = time.monotonic()
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        if during:
            time.sleep(1.0)
            during()
            time.sleep(max(0.0, seconds - 1.0))
        else:
            time.sleep(seconds)
        for pause in pauses:
            recorder.signal(signal.SIGTSTP)
            time.sleep(pause)
            recorder.signal(signal.SIGCONT)
            time.sleep(seconds)
        recorder.signal(stop)
        code, err = recorder.finish()
        self.assertEqual((code, err), (0, ""))
        return recorder

    def stats(self, recorder):
        (stats,) = [e for e in recorder.events() if e["type"] == "systemAudioStats"]
        return stats

    def duration(self):
        import json
        return json.loads((self.folder / "events.json").read_text())["durationMs"] / 1000

    def assert_beside_the_movie(self):
        """The file starts with the movie and is as long, within one audio
        frame."""
        sound = stream_of(self.folder / "system.m4a")
        self.assertEqual((sound["codec_name"], sound["sample_rate"], sound["channels"]), ("aac", "48000", 2))
        video = stream_of(self.folder / "movie.mov")
        self.assertEqual(video["codec_name"], "h264")
        self.assertAlmostEqual(float(sound.get("start_time", 0)), float(video.get("start_time", 0)), delta=AAC_FRAME)
        self.assertAlmostEqual(float(sound["duration"]), float(video["duration"]), delta=AAC_FRAME)
        self.assertAlmostEqual(float(sound["duration"]), self.duration(), delta=AAC_FRAME)
        samples = decoded(self.folder / "system.m4a")
        self.assertAlmostEqual(len(samples) / 48000, self.duration(), delta=AAC_FRAME)
        return samples

    def test_only_the_sound_of_players_outside_the_host_is_recorded(self):
        self.play_inside(0.9)
        self.play_outside(0.25)
        recorder = self.record()
        types = recorder.types()
        self.assertEqual(types[:2], ["systemAudio", "recordingPrepared"])
        self.assertEqual(types.count("systemAudioStarted"), 1)
        self.assertEqual(recorder.events()[0]["file"], str(self.folder / "system.m4a"))
        stats = self.stats(recorder)
        self.assertEqual((stats["peakDb"], stats["started"]), (-12, True))
        self.assertGreater(stats["buffers"], 50)
        self.assertEqual(types[-1], "recordingFinished")
        samples = self.assert_beside_the_movie()
        # The outside player at a quarter of full scale, nothing of the
        # host's player at 0.9.
        self.assertAlmostEqual(peak(samples[4800:-9600]), 0.25, delta=0.04)

    def test_a_player_that_starts_during_the_recording_is_heard_from_then_on(self):
        moments = {}

        def start_player():
            moments["asked"] = time.monotonic()
            self.play_outside(0.5)
            moments["listed"] = time.monotonic()

        recorder = self.record(seconds=3.0, during=start_player)
        self.assertEqual(self.stats(recorder)["peakDb"], -6)
        samples = self.assert_beside_the_movie()
        asked = moments["asked"] - self.resumed_at
        listed = moments["listed"] - self.resumed_at
        self.assertLess(peak(samples[:int(asked * 48000)]), 0.01, "silent before the player starts")
        # The player is in within 100 ms of the moment the server lists it
        # (a player starved on a busy machine may drop out for a moment).
        loud = [rms > 0.3 for rms in window_rms(samples[int((listed + 0.1) * 48000):-int(0.2 * 48000)])]
        self.assertGreater(len(loud), 50)
        self.assertLessEqual(longest_run(loud, False), 5, f"silent 10 ms windows: {runs(loud)}")

    def test_silence_is_recorded_as_silence_and_reported_as_minus_120(self):
        recorder = self.record(seconds=1.5)
        stats = self.stats(recorder)
        self.assertEqual((stats["peakDb"], stats["started"]), (-120, True))
        samples = self.assert_beside_the_movie()
        self.assertEqual(peak(samples), 0)

    def test_a_pause_is_cut_without_a_gap_or_an_overlap(self):
        self.play_outside(0.5)
        self.record(seconds=1.5, pauses=(2.0,))
        self.assertAlmostEqual(self.duration(), 3.0, delta=0.6)
        samples = self.assert_beside_the_movie()
        # A gap is a stretch of silence, sound laid twice over itself a
        # stretch of another loudness (a 0.5 tone has an RMS of 0.354). Sound
        # that arrives while the movie's writer is still starting its encoder
        # is not written (as for the microphone), nor sound still on its way
        # when the recording stops: the first 100 ms and the last 200 ms are
        # not looked at. A player starved on a busy machine leaves a short
        # dropout of its own; a pause cut wrongly leaves a longer stretch.
        body = samples[int(0.1 * 48000):-int(0.2 * 48000)]
        off = [0.3 < rms < 0.41 for rms in window_rms(body)]
        self.assertLessEqual(longest_run(off, False), 5, f"out of place in 10 ms windows: {runs(off)}")

    def test_cancel_removes_the_file(self):
        self.play_outside(0.5)
        recorder = self.record(seconds=1.0, stop=signal.SIGTERM)
        self.assertIn("systemAudioStats", recorder.types())
        self.assertEqual(list(self.folder.iterdir()), [])

    def test_a_file_that_cannot_be_written_is_reported_and_the_movie_is_kept(self):
        (self.folder / "a-folder.m4a").mkdir()
        cases = [
            ("missing folder", self.folder / "missing" / "system.m4a", "does not exist"),
            ("a folder at the path", self.folder / "a-folder.m4a", "already exists"),
        ]
        for name, path, words in cases:
            with self.subTest(name):
                recorder = self.record(seconds=1.0, systemAudioFile=str(path))
                failed = [e for e in recorder.events() if e["type"] == "systemAudioFailed"]
                self.assertEqual(len(failed), 1, recorder.events())
                self.assertIn(words, failed[0]["message"])
                stats = self.stats(recorder)
                self.assertEqual((stats["buffers"], stats["started"], stats["peakDb"]), (0, False, -120))
                self.assertEqual(recorder.types()[-1], "recordingFinished")
                self.assertAlmostEqual(float(stream_of(self.folder / "movie.mov")["duration"]), self.duration(),
                                       delta=0.05)
        self.assertTrue((self.folder / "a-folder.m4a").is_dir())

    def test_an_old_file_at_the_path_is_replaced(self):
        (self.folder / "system.m4a").write_text("an old recording")
        self.record(seconds=1.0)
        self.assert_beside_the_movie()

    def test_without_a_sound_server_the_screen_is_still_recorded(self):
        env = dict(self.services.env, PULSE_SERVER="unix:/nonexistent/kavlin-no-server")
        recorder = self.record(seconds=1.0, env=env)
        types = recorder.types()
        self.assertEqual(types[:3], ["systemAudio", "systemAudioFailed", "recordingPrepared"])
        (failed,) = [e for e in recorder.events() if e["type"] == "systemAudioFailed"]
        self.assertIn("sound server", failed["message"])
        stats = self.stats(recorder)
        self.assertEqual((stats["buffers"], stats["started"], stats["peakDb"]), (0, False, -120))
        self.assertEqual(types[-1], "recordingFinished")
        self.assertFalse((self.folder / "system.m4a").exists())
        self.assertAlmostEqual(float(stream_of(self.folder / "movie.mov")["duration"]), self.duration(), delta=0.05)


class SoundServerGoesAway(RecordingTestCase):
    def test_the_file_ends_there_and_is_complete(self):
        sounds = Path(tempfile.mkdtemp(prefix="kavlin-tones."))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(sounds)])
        self.addCleanup(stop_players, [play_outside(self.services.env, sounds, 0.5)])

        def stop_the_server():
            server = int((self.services.dir / "pulse.pid").read_text())
            os.kill(server, signal.SIGKILL)

        recorder = RecorderProcess(recorder_configuration(self.folder, systemAudioFile=str(self.folder / "s.m4a")),
                                   env=self.services.env)
        recorder.wait_for("recordingPrepared")
        time.sleep(2.0)  # see SystemAudio.record
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("systemAudioStarted")
        time.sleep(1.0)
        stop_the_server()
        time.sleep(1.0)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(recorder.types()[-1], "recordingFinished")
        sound = stream_of(self.folder / "s.m4a")
        video = stream_of(self.folder / "movie.mov")
        self.assertAlmostEqual(float(sound["duration"]), float(video["duration"]), delta=AAC_FRAME)
        samples = decoded(self.folder / "s.m4a")
        self.assertGreater(peak(samples[:48000]), 0.4, "the sound before the server went away")
        self.assertLess(peak(samples[-int(0.5 * 48000):]), 0.01, "silence after")
