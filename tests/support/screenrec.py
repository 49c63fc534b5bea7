"""kavlin-screenrec as a child process, for the process and end-to-end tests."""
import json
import os
import signal
import subprocess
import threading
import time
from pathlib import Path

from kavlin import binary


class ScreenrecProcess:
    """kavlin-screenrec recording into `path`; its standard output is read as
    it comes, with the moment each line arrived."""

    def __init__(self, path, *args, env=None):
        self.program = os.path.realpath(binary("kavlin-screenrec"))
        self.process = subprocess.Popen([self.program, str(path), *args], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.started = time.monotonic()
        self.lines = []  # (monotonic moment, text)
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        # Read as it comes too, so that a full pipe never stops the program.
        self._errors = []
        self._error_reader = threading.Thread(target=lambda: self._errors.append(self.process.stderr.read()),
                                              daemon=True)
        self._error_reader.start()

    def _read(self):
        for raw in self.process.stdout:
            with self._changed:
                self.lines.append((time.monotonic(), raw.decode()))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def wait_ready(self, timeout=20):
        """The moment "READY" came; fails when the process ends first or the
        deadline passes."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not self.lines:
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError(f"no READY within {timeout} s; exit {self.process.poll()}, "
                                         f"stderr {self._stderr_if_done()}")
                self._changed.wait(min(left, 0.1))
            moment, text = self.lines[0]
        if text != "READY\n":
            raise AssertionError(f"first line {text!r} instead of READY")
        return moment

    def wait_signals_taken(self, timeout=10):
        """Waits until the program has taken SIGINT and SIGTERM from their
        default action; a signal sent before that simply ends the process.
        They are then blocked on its main thread for good. SIGHUP stays open
        there: a mask with it is a passing one (Python's child before the
        exec, or the main thread starting a thread with every control signal
        blocked for a moment)."""
        wanted = (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGTERM - 1))
        passing = 1 << (signal.SIGHUP - 1)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                # Until the exec, the child is a copy of Python that may have
                # every signal blocked for a moment.
                program = os.readlink(f"/proc/{self.process.pid}/exe")
                status = Path(f"/proc/{self.process.pid}/status").read_text()
            except FileNotFoundError:
                break
            blocked = next(int(line.split()[1], 16) for line in status.splitlines() if line.startswith("SigBlk:"))
            if program == self.program and blocked & wanted == wanted and not blocked & passing:
                return
            time.sleep(0.005)
        raise AssertionError(f"kavlin-screenrec did not take the stop signals within {timeout} s; "
                             f"exit {self.process.poll()}")

    def _stderr_if_done(self):
        if self.process.poll() is None:
            return "(running)"
        self._error_reader.join(timeout=5)
        return b"".join(self._errors).decode()

    def signal(self, number):
        self.process.send_signal(number)

    def finish(self, timeout=60):
        """Waits for the exit; returns (code, standard output, standard error)."""
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"kavlin-screenrec did not end within {timeout} s")
        self._reader.join(timeout=5)
        self._error_reader.join(timeout=5)
        err = b"".join(self._errors).decode()
        self.process.stdout.close()
        self.process.stderr.close()
        return code, "".join(text for _, text in self.lines), err


def streams(path):
    """The streams of a movie, as ffprobe reports them."""
    out = subprocess.run(["ffprobe", "-v", "error", "-print_format", "json", "-show_streams", str(path)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["streams"]


def decode_errors(path):
    """What FFmpeg complains about while decoding every stream of a movie."""
    run = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-map", "0", "-fps_mode", "passthrough",
                          "-enc_time_base", "-1", "-f", "null", "-"],
                         capture_output=True, text=True)
    return run.stderr if run.returncode == 0 else f"exit {run.returncode}: {run.stderr}"
