"""Camera recordings under Xvfb with PipeWire, wireplumber and our test camera:
the format chosen, the camera movie on the screen movie's timeline, a camera
that dies, cancel, and no camera at all."""
import json
import signal
import subprocess
import time
import unittest

from camera import TestCamera, counters
from kavlin import RecorderProcess, RecordingTestCase, ffprobe, recorder_configuration

CAMERA_FORMATS = ["1280x720@60", "1920x1080@30", "3840x2160@30"]


def decodes_cleanly(movie):
    """Whether every packet of the movie's picture decodes, without an error."""
    result = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-count_packets", "-select_streams", "v:0",
                             "-show_entries", "stream=nb_read_frames,nb_read_packets", "-of", "csv=p=0", str(movie)],
                            capture_output=True, text=True)
    counts = result.stdout.strip().split(",")
    clean = result.returncode == 0 and not result.stderr.strip() and len(counts) == 2 and counts[0] == counts[1]
    return clean and int(counts[0]) > 0, f"{result.stderr} frames,packets={result.stdout.strip()}"


class CameraRecordingTest(RecordingTestCase):
    pipewire = True

    def setUp(self):
        super().setUp()
        self.cameras = []

    def tearDown(self):
        for camera in self.cameras:
            camera.kill()
        super().tearDown()

    def camera(self, name="kavlin-test-camera", formats=CAMERA_FORMATS, description=None):
        camera = TestCamera(self.services.env, name, formats, description)
        self.cameras.append(camera)
        return camera

    def camera_file(self):
        return self.folder / "camera.mov"

    def started(self, env=None, **overrides):
        """A recorder of the camera after its first resume, and when that
        resume was sent and answered (time.monotonic())."""
        configuration = recorder_configuration(self.folder, cameraFile=str(self.camera_file()), **overrides)
        recorder = RecorderProcess(configuration, env=env or self.services.env)
        recorder.wait_for("recordingPrepared", timeout=30)
        sent = time.monotonic()
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        return recorder, (sent, time.monotonic())

    def record(self, steps, env=None, **overrides):
        """Runs a recording through `steps`, (signal or None, seconds) pairs
        after the first resume, each signal answered before its seconds
        count. Returns the recorder after its exit, and for the first resume,
        each signal of `steps` and the stop when it was sent and answered
        (time.monotonic(); the stop's answer is the exit)."""
        recorder, started = self.started(env, **overrides)
        answers = {signal.SIGCONT: "recordingResumed", signal.SIGTSTP: "recordingPaused"}
        moments = [started]
        for number, seconds in steps:
            if number is not None:
                answer = answers[number]
                count = recorder.types().count(answer) + 1
                sent = time.monotonic()
                recorder.signal(number)
                recorder.wait_for(answer, count=count)
                moments.append((sent, time.monotonic()))
            time.sleep(seconds)
        sent = time.monotonic()
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish(timeout=60)
        moments.append((sent, time.monotonic()))
        self.assertEqual(code, 0, err)
        return recorder, moments

    def test_camera_movie_shares_the_screen_movies_timeline_and_its_pause(self):
        self.camera()
        recorder, moments = self.record([(None, 2), (signal.SIGTSTP, 2), (signal.SIGCONT, 2)])
        # The recorder acts on each signal between its sending and its answer;
        # these bound how long it recorded and paused, however late a busy
        # machine lets it act.
        (start_sent, start_answered), (pause_sent, pause_answered), (resume_sent, resume_answered), \
            (stop_sent, stop_answered) = moments
        shortest = pause_sent - start_answered + stop_sent - resume_answered
        longest = pause_answered - start_sent + stop_answered - resume_sent
        camera_event = recorder.wait_for("camera")
        self.assertEqual({k: v for k, v in camera_event.items() if k != "type"},
                         {"width": 1920, "height": 1080, "frameRate": 30})
        self.assertNotIn("cameraFailed", recorder.types())
        self.assertEqual(recorder.types()[-1], "recordingFinished")

        probe = ffprobe(self.camera_file())
        screen = ffprobe(self.folder / "movie.mov")
        self.assertEqual(len(probe["streams"]), 1)
        stream = probe["streams"][0]
        self.assertEqual((stream["codec_name"], stream["profile"], stream["pix_fmt"]), ("h264", "High", "yuv420p"))
        self.assertEqual((stream["width"], stream["height"]), (1920, 1080))

        frame = 1 / 30
        self.assertAlmostEqual(float(probe["format"]["start_time"]), float(screen["format"]["start_time"]),
                               delta=frame)
        self.assertAlmostEqual(float(probe["format"]["duration"]), float(screen["format"]["duration"]), delta=frame)
        duration_ms = json.loads((self.folder / "events.json").read_text())["durationMs"]
        self.assertAlmostEqual(float(probe["format"]["duration"]), duration_ms / 1000, delta=frame)
        self.assertTrue(shortest - frame <= duration_ms / 1000 <= longest, (shortest, duration_ms, longest))

        # The pictures show the cut: the counter jumps by the 2 s pause once
        # and otherwise goes up picture by picture.
        drawn = counters(self.camera_file(), 1920, 1080)
        steps = [b - a for a, b in zip(drawn, drawn[1:]) if b != a]
        self.assertTrue(all(step > 0 for step in steps), steps)
        jumps = [step for step in steps if step > 20]
        self.assertEqual(len(jumps), 1, steps)
        paused_least, paused_most = resume_sent - pause_answered, resume_answered - pause_sent
        self.assertTrue(30 * paused_least - 15 <= jumps[0] <= 30 * paused_most + 15,
                        (jumps[0], paused_least, paused_most))

    def test_camera_that_dies_mid_recording_leaves_both_movies_playable(self):
        camera = self.camera(formats=["640x480@30"])
        recorder, _ = self.started()
        time.sleep(1.5)
        camera.kill(signal.SIGKILL)
        time.sleep(1.5)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)
        self.assertEqual(recorder.types()[-1], "recordingFinished")
        for movie in (self.folder / "movie.mov", self.camera_file()):
            clean, errors = decodes_cleanly(movie)
            self.assertTrue(clean, f"{movie.name}: {errors}")
        screen = ffprobe(self.folder / "movie.mov")
        self.assertAlmostEqual(float(screen["format"]["duration"]), 3, delta=0.5)
        drawn = counters(self.camera_file(), 640, 480)
        self.assertGreater(len(set(drawn)), 20, "the camera was recorded until it died")
        self.assertLess(drawn[-1] - drawn[0], 60, "nothing of the camera after its death")

    def test_cancel_removes_the_camera_movie_too(self):
        self.camera(formats=["640x480@30"])
        recorder, _ = self.started()
        time.sleep(1)
        recorder.signal(signal.SIGTERM)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()), [])

    def test_camera_choice_by_identifier_falls_back_to_the_first(self):
        self.camera("kavlin-cam-small", ["640x480@30"], description="Small camera")
        self.camera("kavlin-cam-wide", ["1280x720@30"])
        cases = [("kavlin-cam-wide", 1280), ("kavlin-cam-unplugged", 640), (None, 640)]
        for configured, width in cases:
            with self.subTest(configured=configured):
                self.camera_file().unlink(missing_ok=True)
                (self.folder / "movie.mov").unlink(missing_ok=True)
                overrides = {"cameraDeviceId": configured} if configured else {}
                recorder, _ = self.record([(None, 1)], **overrides)
                self.assertEqual(recorder.wait_for("camera")["width"], width)
                self.assertNotIn("cameraFailed", recorder.types(), "an unknown camera is not reported")
                self.assertEqual(ffprobe(self.camera_file())["streams"][0]["width"], width)

    def test_no_camera_is_reported_and_the_screen_is_recorded(self):
        # No camera node at all, and no PipeWire server to ask.
        for server, env in (("running", None),
                            ("absent", dict(self.services.env, PIPEWIRE_REMOTE="kavlin-no-such-server"))):
            with self.subTest(server=server):
                (self.folder / "movie.mov").unlink(missing_ok=True)
                recorder, _ = self.record([(None, 1)], env=env)
                failed = recorder.wait_for("cameraFailed")
                self.assertEqual(failed["message"], "Camera not found")
                self.assertLess(recorder.types().index("cameraFailed"), recorder.types().index("recordingPrepared"))
                self.assertEqual(recorder.types()[-1], "recordingFinished")
                self.assertFalse(self.camera_file().exists())
                clean, errors = decodes_cleanly(self.folder / "movie.mov")
                self.assertTrue(clean, errors)


if __name__ == "__main__":
    unittest.main()
