"""The host's reference, docs/protocol.md, against the programs. The tables a
host relies on (event types, exit codes, the accessibility statuses) are read
from the document: every answer the programs give here must be a row, and
every row must be given here or be driven by another test of the suite."""
import json
import os
import re
import signal
import tempfile
import time
import unittest
from pathlib import Path

from gtk_test_app import Application
from kavlin import ROOT, RecorderProcess, Services, recorder_configuration, run_program
from screenrec import ScreenrecProcess

DOCUMENT = ROOT / "docs/protocol.md"
TESTS = ROOT / "tests"


def documented(first_cell):
    """The first cells of the rows of the one table whose header begins with
    `first_cell`, without their backticks."""
    lines = DOCUMENT.read_text().splitlines()
    starts = [i for i, line in enumerate(lines) if line.startswith(f"| {first_cell} |")]
    if len(starts) != 1:
        raise AssertionError(f"{DOCUMENT} has {len(starts)} tables headed '{first_cell}', not one")
    rows = []
    for line in lines[starts[0] + 2:]:
        if not line.startswith("|"):
            break
        rows.append(line.split("|")[1].strip())
    return rows


def driven_elsewhere(pattern):
    """The test files, other than this one, in which `pattern` is found."""
    this = Path(__file__).resolve()
    return [path.relative_to(ROOT) for path in sorted(TESTS.rglob("*"))
            if path.suffix in (".py", ".cpp") and path.resolve() != this
            and re.search(pattern, path.read_text(errors="replace"))]


class Tables(unittest.TestCase):
    def test_each_table_is_there_once_with_rows_a_program_can_match(self):
        shapes = {"event type": r"`[a-z][A-Za-z]*`", "kavlin-recorder exit code": r"[0-9]+",
                  "kavlin-screenrec exit code": r"[0-9]+", "kavlin-accessibility status": r"`[a-z][a-z-]*`"}
        for header, shape in shapes.items():
            with self.subTest(header):
                rows = documented(header)
                self.assertTrue(rows, "an empty table")
                self.assertEqual(len(rows), len(set(rows)), f"a row twice: {rows}")
                for row in rows:
                    self.assertRegex(row, f"^{shape}$")


def names(header):
    return {row.strip("`") for row in documented(header)}


def codes(header):
    return {int(row) for row in documented(header)}


class AccessibilityStatuses(unittest.TestCase):
    def answer(self, env, *args):
        code, out, err = run_program("kavlin-accessibility", [str(a) for a in args], env, timeout=10)
        self.assertEqual((code, err), (0, b""), out)
        return json.loads(out)

    def test_the_statuses_given_are_those_documented(self):
        given = {}  # status: the command line that gave it
        def ask(env, *args):
            answer = self.answer(env, *args)
            given.setdefault(answer.get("status"), args)
            return answer

        with tempfile.TemporaryDirectory() as empty:
            bare = {"PATH": os.environ["PATH"], "HOME": empty, "XDG_RUNTIME_DIR": empty}
            ask(bare, "--focus")
            ask(bare, "--window", "5a")
        with Services() as services:
            env = services.env
            ask(env, "--focus")
            ask(env, "--window")
            ask(env, "--window", "4294967295")
            with Application(env) as app:
                main = app.layout["windows"]["main"]
                deadline = time.monotonic() + 20
                while ask(env, *app.center("save")).get("status") != "identified":
                    self.assertLess(time.monotonic(), deadline, "the test application never became accessible")
                    time.sleep(0.2)
                ask(env, "--window", main["xid"])
                # The main window's empty area, where its filler has no label.
                ask(env, main["x"] + main["width"] - 20, main["y"] + 10)
                ask(env, 1900, 1060)
        given.pop(None, None)
        self.assertEqual(set(given), names("kavlin-accessibility status"),
                         f"given here: {given}")


class RecorderTables(unittest.TestCase):
    """What the recorder answers to a wrong command line, a wrong
    configuration, a missing display, and a whole recording with a pause, a
    camera that is not there and the computer's sound."""

    def run_recorder(self, configuration, env, args=("record",), signals=()):
        recorder = RecorderProcess(configuration, env=env, args=args)
        for number, awaited in signals:
            if awaited:
                recorder.wait_for(*awaited)
            recorder.signal(number)
        code, err = recorder.finish()
        return code, recorder.types(), err

    def test_every_type_and_exit_code_given_is_documented_and_the_rest_are_driven_elsewhere(self):
        types = names("event type")
        exit_codes = codes("kavlin-recorder exit code")
        seen_types, seen_codes = set(), set()
        with tempfile.TemporaryDirectory() as folder:
            runs = [
                (recorder_configuration(folder), None, ("rec",), ()),
                (recorder_configuration(folder, frameRate=30.5), None, ("record",), ()),
                (recorder_configuration(folder), dict(os.environ, DISPLAY=":4321"), ("record",), ()),
            ]
            for configuration, env, args, signals in runs:
                if env is not None:
                    for key in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "KAVLIN_SCREEN_CAPTURE"):
                        env.pop(key, None)
                code, seen, err = self.run_recorder(configuration, env, args, signals)
                self.assertEqual(seen, ["recordingStoppedWithError"], err)
                seen_types.update(seen)
                if configuration["frameRate"] == 30.5:
                    self.assertIn('"frameRate" must be a whole number', err)
                seen_codes.add(code)
            self.assertEqual(seen_codes, {2, 3, 4})
            with Services() as services:
                configuration = recorder_configuration(
                    folder, cameraFile=f"{folder}/camera.mov", cameraDeviceId="no-such-camera",
                    systemAudioFile=f"{folder}/sound.m4a")
                code, seen, err = self.run_recorder(configuration, services.env, signals=[
                    (signal.SIGCONT, ("recordingPrepared",)),
                    (signal.SIGTSTP, ("recordingResumed",)),
                    (signal.SIGCONT, ("recordingPaused",)),
                    (signal.SIGINT, ("recordingResumed", 20, 2)),
                ])
                self.assertEqual(code, 0, err)
                seen_codes.add(code)
                seen_types.update(seen)
        self.assertLessEqual(seen_types, types, "event types the document lacks")
        self.assertLessEqual(seen_codes, exit_codes, "exit codes the document lacks")
        for name in sorted(types - seen_types):
            with self.subTest(type=name):
                self.assertTrue(driven_elsewhere(f'"{name}"'), f"no test drives the event type {name}")
        for code in sorted(exit_codes - seen_codes):
            with self.subTest(code=code):
                self.assertTrue(driven_elsewhere(rf"(assertEqual\(code, {code}\b|\", {code}\}}|, {code}, \")"),
                                f"no test drives the exit code {code}")


class ScreenrecExitCodes(unittest.TestCase):
    def test_every_exit_code_given_is_documented_and_the_rest_are_driven_elsewhere(self):
        seen = set()
        code, _, err = run_program("kavlin-screenrec", [], None, timeout=30)
        self.assertTrue(err.startswith(b"usage: "), err)
        seen.add(code)
        with tempfile.TemporaryDirectory() as folder:
            env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE")}
            code, _, err = run_program("kavlin-screenrec", [f"{folder}/none.mov"], dict(env, DISPLAY=":4321"),
                                       timeout=30)
            self.assertTrue(err.startswith(b"error: "), err)
            seen.add(code)
            with Services() as services:
                recorder = ScreenrecProcess(Path(folder) / "movie.mov", env=services.env)
                recorder.wait_ready()
                recorder.signal(signal.SIGINT)
                code, out, err = recorder.finish()
                self.assertEqual(out, "READY\n", err)
                seen.add(code)
        self.assertEqual(seen, {0, 2, 3})
        documented_codes = codes("kavlin-screenrec exit code")
        self.assertLessEqual(seen, documented_codes, "exit codes the document lacks")
        for code in sorted(documented_codes - seen):
            with self.subTest(code=code):
                self.assertTrue(driven_elsewhere(rf'", {code}\}}'), f"no test drives the exit code {code}")


if __name__ == "__main__":
    unittest.main()
