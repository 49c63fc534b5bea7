"""kavlin-recorder given what a careless or hostile host may send. Each case
once lost a file or its data, recorded nothing while reporting success, or
ended without saying why."""
import json
import signal
import subprocess
import time
import unittest

from kavlin import RecorderProcess, RecordingTestCase, binary, ffprobe, frame_times, recorder_configuration

# Longer than any set-up takes on a loaded machine, short enough that a
# recorder which should have refused but waits for signals fails soon.
SET_UP_LIMIT = 15
TEN_MEGABYTES = 10 * 1024 * 1024


class Refused(RecordingTestCase):
    """Configurations that end the set-up with one clear error line, before
    anything is recorded and without removing any file."""

    def run_recorder(self, stdin):
        process = subprocess.Popen([binary("kavlin-recorder"), "record"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.services.env)
        try:
            out, err = process.communicate(stdin, timeout=SET_UP_LIMIT)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            self.fail(f"still running after {SET_UP_LIMIT} s instead of refusing; lines: {out[:2000]!r}")
        return process.returncode, out, err

    def test_refused_configurations(self):
        movie = self.folder / "movie.mov"
        events = self.folder / "events.json"
        (self.folder / "sub").mkdir()
        good = recorder_configuration(self.folder)

        def config(**overrides):
            return json.dumps({**good, **overrides}).encode()

        bad_utf8 = config(outputFile="MOVIE").replace(b"MOVIE", str(self.folder).encode() + b"/movie\xff.mov")
        # The files are kept when the configuration is refused as it is read;
        # a set-up that fails has removed them first, as ever, and records
        # nothing in their place.
        kept, removed = True, False
        cases = [
            # name, standard input, exit code, start of the message, a part of it, old files
            ("events file is the movie", config(eventsFile=str(movie)), 3,
             "Invalid recorder configuration: ", '"outputFile" and "eventsFile" name the same file', kept),
            ("system audio into the movie by another path", config(systemAudioFile=str(self.folder / "sub/../movie.mov")),
             3, "Invalid recorder configuration: ", '"outputFile" and "systemAudioFile" name the same file', kept),
            ("events file is a folder", config(eventsFile=str(self.folder / "sub")), 4,
             "Recorder preparation failed: the events file cannot be written: ", "is a folder", removed),
            ("events file of no name", config(eventsFile=""), 4,
             "Recorder preparation failed: the events file cannot be written: ", "the path is empty", removed),
            ("events file in no folder", config(eventsFile=str(self.folder / "gone/events.json")), 4,
             "Recorder preparation failed: the events file cannot be written: ", "No such file or directory", removed),
            ("events file where no file may be made", config(eventsFile="/sys/kernel/events.json"), 4,
             "Recorder preparation failed: the events file cannot be written: ", "Permission denied", removed),
            ("events file of 10 MB", config(eventsFile="/tmp/" + "e" * TEN_MEGABYTES), 4,
             "Recorder preparation failed: the events file cannot be written: ", "bytes)", removed),
            ("crop of negative width", config(cropRect={"x": 100, "y": 100, "width": -50, "height": 50}), 3,
             "Invalid recorder configuration: ", '"cropRect".width must be above 0', kept),
            ("crop beside the display", config(cropRect={"x": 1920, "y": 0, "width": 100, "height": 100}), 3,
             "Invalid recorder configuration: ", '"cropRect" lies outside the display', removed),
            ("display bounds of no width", config(displayBounds={"x": 0, "y": 0, "width": 0, "height": 1080}), 3,
             "Invalid recorder configuration: ", '"displayBounds".width must be above 0', kept),
            ("one byte that is not UTF-8", bad_utf8, 3, "Invalid recorder configuration: ", "\ufffd", kept),
            ("movie path of 10 MB", config(outputFile="/tmp/" + "m" * TEN_MEGABYTES, eventsFile=str(self.folder / "sub/e")),
             4, "Recorder preparation failed: ", "bytes)…", kept),
            ("10 MB of bad input", b'{"outputFile":"' + b"x" * TEN_MEGABYTES, 3,
             "Invalid recorder configuration: ", "bytes)", kept),
            ("a NUL byte after the object", config() + b"\0", 3, "Invalid recorder configuration: ", "NUL", kept),
        ]
        for name, stdin, code, start, part, old_files in cases:
            with self.subTest(name):
                movie.write_bytes(b"the host's old movie")
                events.write_bytes(b"the host's old events")
                exit_code, out, err = self.run_recorder(stdin)
                # A long input is quoted only in part (and a failure here
                # does not print megabytes).
                self.assertLess(len(err), 1100, f"stderr of {len(err)} bytes: {err[:300]!r}")
                lines = out.decode().splitlines()  # strict: every line is UTF-8
                self.assertEqual(len(lines), 1, f"exit {exit_code}, lines {out[:2000]!r}, stderr {err!r}")
                line = json.loads(lines[0])
                self.assertEqual(line["type"], "recordingStoppedWithError")
                message = line["message"]
                self.assertTrue(message.startswith(start), message)
                self.assertIn(part, message)
                self.assertEqual(err.decode(errors="replace"), message + "\n")
                self.assertEqual(exit_code, code, message)
                if old_files == kept:
                    self.assertEqual(movie.read_bytes(), b"the host's old movie", "nothing is deleted")
                    self.assertEqual(events.read_bytes(), b"the host's old events", "nothing is deleted")
                else:
                    self.assertFalse(movie.exists(), "nothing is recorded")


class KeptData(RecordingTestCase):
    """Recordings whose picture or mouse data were lost: the picture and the
    mouse now land where the configuration places them."""

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.services.env, check=True, timeout=10)

    def record_with_the_mouse_at(self, folder, configuration, pointer):
        """Records into `folder` with the mouse at `pointer`, where the start
        samples it; returns the prepared event, the movie's video streams and
        the events document."""
        folder.mkdir()
        self.xdotool("mousemove", *pointer)
        recorder = RecorderProcess(recorder_configuration(folder, captureInput=True, **configuration),
                                   env=self.services.env)
        prepared = recorder.wait_for("recordingPrepared", timeout=SET_UP_LIMIT)
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        time.sleep(0.5)  # a few frames
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        self.assertEqual(code, 0, err)
        self.assertEqual(recorder.types()[-1], "recordingFinished")
        movie = folder / "movie.mov"
        videos = [s for s in ffprobe(movie)["streams"] if s["codec_type"] == "video"]
        self.assertTrue(frame_times(movie), "the movie has frames")
        return prepared, videos, json.loads((folder / "events.json").read_text())

    def test_picture_and_mouse_are_kept(self):
        cases = [
            # name, configuration, pointer, size of the movie, mouse on the picture
            ("crop partly off the display", {"cropRect": {"x": 1720, "y": 1000, "width": 400, "height": 300}},
             (1820, 1040), (200, 80), (0.5, 0.5)),
            ("whole display without bounds", {}, (960, 270), (1920, 1080), (0.5, 0.25)),
        ]
        for number, (name, configuration, pointer, size, place) in enumerate(cases):
            with self.subTest(name):
                prepared, videos, document = self.record_with_the_mouse_at(self.folder / str(number), configuration,
                                                                            pointer)
                self.assertTrue(prepared["inputActive"])
                self.assertEqual((prepared["width"], prepared["height"]), size)
                self.assertEqual([(v["width"], v["height"]) for v in videos], [size])
                self.assertIn(place, [(s["x"], s["y"]) for s in document["cursor"]], document["cursor"])


if __name__ == "__main__":
    unittest.main()
