"""--version of every program, and kavlin-recorder --help: one line on standard
output and exit 0, before anything else is looked at (no display, no sound
server, standard input left unread, no file made)."""
import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

from kavlin import binary

PROGRAMS = ("kavlin-recorder", "kavlin-accessibility", "kavlin-devices", "kavlin-screenrec")


def project_version():
    cache = Path(os.environ["KAVLIN_BUILD_DIR"], "CMakeCache.txt").read_text()
    return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.+)$", cache, re.M).group(1)


def run(program, args):
    env = {"PATH": os.environ["PATH"], "PULSE_SERVER": "unix:/nonexistent/kavlin-no-server"}
    with tempfile.TemporaryDirectory() as folder:
        # Standard input stays open: an answer that waited for it would time out.
        process = subprocess.Popen([binary(program), *args], cwd=folder, env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = process.communicate(timeout=10)
        finally:
            process.kill()
            process.stdin.close()
        return process.returncode, out.decode(), err.decode(), os.listdir(folder)


class Answers(unittest.TestCase):
    def test_each_program_names_itself_and_the_version(self):
        version = project_version()
        self.assertRegex(version, r"^\d+\.\d+\.\d+$")
        for program in PROGRAMS:
            with self.subTest(program=program):
                self.assertEqual(run(program, ["--version"]), (0, f"{program} {version}\n", "", []))

    def test_recorder_help_is_its_usage_line(self):
        self.assertEqual(run("kavlin-recorder", ["--help"]), (0, "usage: kavlin-recorder record\n", "", []))

    def test_with_more_arguments_the_program_reads_them_as_before(self):
        code, out, err, made = run("kavlin-recorder", ["--help", "record"])
        self.assertEqual((code, err), (2, "usage: kavlin-recorder record\n"))
        self.assertIn("recordingStoppedWithError", out)
        # Without a sound server kavlin-devices lists nothing, whatever its arguments.
        code, out, err, made = run("kavlin-devices", ["--version", "x"])
        self.assertEqual((code, out, made), (0, "[]", []))


if __name__ == "__main__":
    unittest.main()
