"""Shared helpers of the process and end-to-end tests."""
import os
import shlex
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KAVLIN_BUILD_DIR", ROOT / "build"))


def binary(name):
    """Path of one of the built programs, e.g. binary("kavlin-recorder")."""
    path = BUILD / name
    if not path.exists():
        raise FileNotFoundError(f"{path} is not built")
    return str(path)


def run_program(name, args, env, timeout):
    """Runs one of the built programs to its end with a standard input it must
    not read, and gives its exit code, standard output and standard error."""
    process = subprocess.Popen([binary(name), *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    out, err = process.communicate(timeout=timeout)
    return process.returncode, out, err


class Services:
    """An Xvfb display, a sound server and a session bus of the test's own.

    with Services() as services:
        subprocess.run([...], env=services.env)

    With pipewire=True also PipeWire and its session manager, for cameras;
    `screen` is the display's size.
    """

    def __init__(self, pipewire=False, screen="1920x1080"):
        self.pipewire = pipewire
        self.screen = screen

    def __enter__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="kavlin-services.")
        self.dir = Path(self._dir.name)
        env = dict(os.environ, KAVLIN_TEST_PIPEWIRE="1" if self.pipewire else "0", KAVLIN_TEST_SCREEN=self.screen)
        out = subprocess.run([str(ROOT / "scripts/test-services"), "start", str(self.dir)],
                             check=True, capture_output=True, text=True, env=env).stdout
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


class RecorderProcess:
    """kavlin-recorder as a child process: its configuration on standard
    input, its event lines collected as they come."""

    def __init__(self, configuration, env=None, args=("record",), command=None):
        """`command` runs the program another way, e.g. as another user."""
        import json
        import threading
        self.process = subprocess.Popen([*(command or [binary("kavlin-recorder")]), *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.lines = []
        self._changed = threading.Condition()
        self.process.stdin.write(json.dumps(configuration).encode())
        self.process.stdin.close()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        import json
        for raw in self.process.stdout:
            with self._changed:
                self.lines.append(json.loads(raw))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def events(self):
        with self._changed:
            return list(self.lines)

    def types(self):
        return [event["type"] for event in self.events()]

    def wait_for(self, event_type, timeout=20, count=1):
        """The `count`th event of that type (the first by default); fails when
        the process ends first."""
        import time
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                found = [event for event in self.lines if event["type"] == event_type]
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError(f"no {event_type} event number {count}; got {self.lines}, "
                                         f"exit {self.process.poll()}, stderr {self._stderr_if_done()}")
                self._changed.wait(min(left, 0.1))

    def _stderr_if_done(self):
        return self.process.stderr.read().decode() if self.process.poll() is not None else "(running)"

    def signal(self, number):
        self.process.send_signal(number)

    def finish(self, timeout=30):
        """Waits for the exit; returns (code, stderr)."""
        code = self.process.wait(timeout=timeout)
        self._reader.join(timeout=5)
        err = self.process.stderr.read().decode()
        self.process.stdout.close()
        self.process.stderr.close()
        return code, err


def recorder_configuration(folder, **overrides):
    """A display recording into `folder`, with overrides by key."""
    configuration = {
        "outputFile": str(Path(folder) / "movie.mov"),
        "eventsFile": str(Path(folder) / "events.json"),
        "scaleFactor": 1,
        "excludedWindowIds": [],
        "captureInput": False,
        "microphone": False,
        "frameRate": 30,
    }
    configuration.update(overrides)
    return configuration


def ffprobe(path):
    """Streams and format of a media file, as ffprobe reports them."""
    import json
    out = subprocess.run(["ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format",
                          str(path)], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def frame_times(path):
    """Presentation times in seconds of every video frame of a movie."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "packet=pts_time", "-of", "csv=p=0", str(path)],
                         check=True, capture_output=True, text=True).stdout
    return sorted(float(line) for line in out.split() if line.strip())


class MovingWindow:
    """A GTK window whose picture changes every frame; `xid` is its X id."""

    def __init__(self, env, geometry="640x360+100+100", title="moving", move_to=None, after=1.0, still=None,
                 every_ms=None):
        args = ["/usr/bin/python3", str(ROOT / "tests/support/moving_window.py"), "--geometry", geometry,
                "--title", title]
        if move_to:
            args += ["--move-to", f"{move_to[0]},{move_to[1]}", "--after", str(after)]
        if still:
            args += ["--still", ",".join(str(v) for v in still)]
        if every_ms:
            args += ["--every", str(every_ms)]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, env=env, text=True)
        # The window prints its id once it is shown; one that never appears
        # fails the test instead of hanging it.
        import select
        if not select.select([self.process.stdout], [], [], 20)[0]:
            self.process.kill()
            self.process.wait(timeout=5)
            raise AssertionError("the moving window did not appear within 20 s")
        self.xid = int(self.process.stdout.readline())

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=5)
        self.process.stdout.close()


class RecordingTestCase(unittest.TestCase):
    """Recordings under the class's own services, each test in a fresh folder."""

    pipewire = False  # a class that records cameras sets it
    # The geometry of a MovingWindow (`cls.window`) shown to every test of a
    # class that sets it, so that frames keep coming.
    moving_window = None

    @classmethod
    def setUpClass(cls):
        # Class clean-ups also run when a later step of the set-up fails, so
        # a window that never appears leaks no services.
        cls.services = Services(pipewire=cls.pipewire).__enter__()
        cls.addClassCleanup(cls.services.__exit__, None, None, None)
        if cls.moving_window:
            cls.window = MovingWindow(cls.services.env, geometry=cls.moving_window)
            cls.addClassCleanup(cls.window.close)

    def setUp(self):
        self._folder = tempfile.TemporaryDirectory()
        self.folder = Path(self._folder.name)

    def tearDown(self):
        self._folder.cleanup()

    def recorder(self, **overrides):
        """kavlin-recorder recording into this test's folder."""
        return RecorderProcess(recorder_configuration(self.folder, **overrides), env=self.services.env)
