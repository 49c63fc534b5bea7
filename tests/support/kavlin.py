"""Shared helpers of the process and end-to-end tests."""
import os
import shlex
import subprocess
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KAVLIN_BUILD_DIR", ROOT / "build"))


def binary(name):
    """Path of one of the built programs, e.g. binary("kavlin-recorder")."""
    path = BUILD / name
    if not path.exists():
        raise FileNotFoundError(f"{path} is not built")
    return str(path)


class Services:
    """An Xvfb display, a sound server and a session bus of the test's own.

    with Services() as services:
        subprocess.run([...], env=services.env)
    """

    def __enter__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="kavlin-services.")
        self.dir = Path(self._dir.name)
        out = subprocess.run([str(ROOT / "scripts/test-services"), "start", str(self.dir)],
                             check=True, capture_output=True, text=True).stdout
        self.env = dict(os.environ)
        for line in out.splitlines():
            for word in shlex.split(line)[1:]:
                key, _, value = word.partition("=")
                self.env[key] = value
        return self

    def __exit__(self, *exc):
        subprocess.run([str(ROOT / "scripts/test-services"), "stop", str(self.dir)], check=False)
        self._dir.cleanup()
        return False
