"""kavlin-recorder as a process: command line, configuration, exit codes."""
import json
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from kavlin import binary, recorder_configuration

USAGE = "usage: kavlin-recorder record"


def run(args, stdin=b"", env=None, timeout=20):
    return subprocess.run([binary("kavlin-recorder"), *args], input=stdin, capture_output=True, timeout=timeout,
                          env=env)


class CommandLine(unittest.TestCase):
    def test_anything_but_record_is_a_usage_error_and_stdin_is_not_read(self):
        for args in ([], ["Record"], ["recordx"], ["rec"], [""], ["RECORD", "record"]):
            with self.subTest(args=args):
                # Standard input stays open: the program must not wait for it.
                process = subprocess.Popen([binary("kavlin-recorder"), *args], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                code = process.wait(timeout=10)
                out, err = process.stdout.read(), process.stderr.read()
                for stream in (process.stdin, process.stdout, process.stderr):
                    stream.close()
                self.assertEqual(code, 2)
                self.assertEqual(err, (USAGE + "\n").encode())
                self.assertTrue(out.endswith(b"\n") and out.count(b"\n") == 1)
                self.assertEqual(json.loads(out), {"message": USAGE, "type": "recordingStoppedWithError"})


class Configuration(unittest.TestCase):
    def bad(self, stdin):
        result = run(["record", "extra-argument-is-ignored"], stdin)
        self.assertEqual(result.returncode, 3, result.stderr)
        message = result.stderr.decode()
        self.assertTrue(message.startswith("Invalid recorder configuration: "), message)
        self.assertTrue(message.endswith("\n") and message.count("\n") == 1)
        events = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual(events, [{"type": "recordingStoppedWithError", "message": message[:-1]}])

    def test_rejected_inputs(self):
        good = recorder_configuration("/tmp")
        without_rate = {k: v for k, v in good.items() if k != "frameRate"}
        cases = {
            "empty": b"",
            "array": b"[]",
            "not json": b"{nope",
            "missing frameRate": json.dumps(without_rate).encode(),
            "displayId -1": json.dumps({**good, "displayId": -1}).encode(),
            "displayId 2^32": json.dumps({**good, "displayId": 4294967296}).encode(),
            "microphone as string": json.dumps({**good, "microphone": "yes"}).encode(),
        }
        for name, stdin in cases.items():
            with self.subTest(name):
                self.bad(stdin)


class OldFiles(unittest.TestCase):
    def test_old_output_and_events_files_are_gone_even_when_the_set_up_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            configuration = recorder_configuration(folder)
            for key in ("outputFile", "eventsFile"):
                Path(configuration[key]).write_text("old")
            env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
            env["DISPLAY"] = ":4321"  # no such display: the set-up fails
            result = run(["record"], json.dumps(configuration).encode(), env=env)
            self.assertEqual(result.returncode, 4, result.stderr)
            self.assertTrue(result.stderr.decode().startswith("Recorder preparation failed: "))
            self.assertFalse(Path(configuration["outputFile"]).exists())
            self.assertFalse(Path(configuration["eventsFile"]).exists())

    def test_a_directory_at_the_output_path_is_never_removed(self):
        with tempfile.TemporaryDirectory() as folder:
            configuration = recorder_configuration(folder)
            Path(configuration["outputFile"]).mkdir()
            (Path(configuration["outputFile"]) / "keep").write_text("precious")
            env = dict(os.environ, DISPLAY=":4321")
            result = run(["record"], json.dumps(configuration).encode(), env=env)
            self.assertEqual(result.returncode, 4)
            self.assertEqual((Path(configuration["outputFile"]) / "keep").read_text(), "precious")


if __name__ == "__main__":
    unittest.main()
