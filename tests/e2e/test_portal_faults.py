"""The start of a recording through a ScreenCast portal that misbehaves: one
that stays silent, leaves the bus, loses its bus, or hands over a stream
that flows without pictures (as KWin's virtual backend does). The portal is
the tests' own (tests/support/fake_screencast_portal.py) on a bus of each
test's own; its stream is a test camera on the test services' PipeWire."""
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from camera import TestCamera
from kavlin import RecorderProcess, Services, recorder_configuration

FAKE_PORTAL = Path(__file__).resolve().parents[1] / "support" / "fake_screencast_portal.py"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class LineReader:
    """The lines of a process's standard output, each awaited with a
    deadline (a thread reads them, so that lines that came together are
    never left in a buffer that select does not see)."""

    def __init__(self, process):
        self.lines = queue.Queue()
        threading.Thread(target=self._read, args=(process.stdout,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.lines.put(line.strip())

    def next(self, timeout, what):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"{what} within {timeout} s") from None


class PortalFaultsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.services = Services(pipewire=True).__enter__()
        try:
            cls.drawn = TestCamera(cls.services.env, "screen-with-pictures", ["320x240@30"])
            cls.empty = TestCamera(cls.services.env, "screen-without-pictures", ["320x240@30"], pictures="empty")
            cls.yuy2 = TestCamera(cls.services.env, "screen-in-yuy2", ["320x240@30"], pixel_format="YUY2")
        except BaseException:
            cls.services.__exit__()
            raise

    @classmethod
    def tearDownClass(cls):
        for camera in ("drawn", "empty", "yuy2"):
            if hasattr(cls, camera):
                getattr(cls, camera).kill()
        cls.services.__exit__()

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="kavlin-portal-faults."))
        socket = self.folder / "bus"
        (self.folder / "bus.conf").write_text(BUS_CONFIG.format(socket=socket))
        self.bus = subprocess.Popen(["dbus-daemon", "--nofork", f"--config-file={self.folder / 'bus.conf'}"])
        deadline = time.monotonic() + 10
        while not socket.exists():
            if time.monotonic() > deadline:
                raise AssertionError("the test's bus did not start within 10 s")
            time.sleep(0.02)
        self.env = dict(self.services.env, DBUS_SESSION_BUS_ADDRESS=f"unix:path={socket}",
                        KAVLIN_SCREEN_CAPTURE="portal", XDG_STATE_HOME=str(self.folder / "state"))
        self.env.pop("WAYLAND_DISPLAY", None)
        self.portal = None

    def tearDown(self):
        for process in (self.portal, self.bus):
            if process and process.poll() is None:
                process.kill()
            if process:
                process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)

    def start_portal(self, behaviour, node=0):
        self.portal = subprocess.Popen(["/usr/bin/python3", str(FAKE_PORTAL), behaviour, str(node), "320", "240"],
                                       env=self.env, stdout=subprocess.PIPE, text=True)
        self.portal_lines = LineReader(self.portal)
        self.assertEqual(self.portal_lines.next(10, "the fake portal did not start"), "READY")

    def start_recorder(self):
        return RecorderProcess(recorder_configuration(self.folder), env=self.env)

    def assert_failed_start(self, recorder, code, message, within):
        started = time.monotonic()
        exit_code, err = recorder.finish(timeout=within + 30)
        self.assertLess(time.monotonic() - started, within, f"the start took too long to fail: {err}")
        self.assertEqual(exit_code, code, err)
        self.assertRegex(err, message)
        self.assertNotIn("recordingPrepared", recorder.types())
        self.assertFalse((self.folder / "movie.mov").exists())

    def test_a_portal_silent_at_its_first_request_is_given_up_after_10_s(self):
        self.start_portal("silent-create")
        self.assert_failed_start(self.start_recorder(), 4, "did not answer CreateSession within 10 s", within=20)

    def test_a_portal_that_leaves_while_its_dialog_is_awaited_ends_the_start_at_once(self):
        self.start_portal("silent-start")
        recorder = self.start_recorder()
        self.assertEqual([self.portal_lines.next(20, "the recorder did not ask") for _ in range(3)],
                         ["CreateSession", "SelectSources", "Start"])
        self.portal.kill()
        self.assert_failed_start(recorder, 4, "The ScreenCast portal went away before it answered Start", within=5)

    def test_a_bus_that_goes_away_while_the_dialog_is_awaited_ends_the_start_at_once(self):
        self.start_portal("silent-start")
        recorder = self.start_recorder()
        self.assertEqual([self.portal_lines.next(20, "the recorder did not ask") for _ in range(3)],
                         ["CreateSession", "SelectSources", "Start"])
        self.bus.kill()
        # The bus may go before it has passed Start's reply on.
        self.assert_failed_start(recorder, 4, "The ScreenCast portal (went away before it answered Start|does not "
                                 r"answer \(The connection is closed\))", within=5)

    def test_a_stream_that_flows_without_pictures_fails_to_start_without_recordingPrepared(self):
        self.start_portal("answer", self.empty.node)
        self.assert_failed_start(self.start_recorder(), 6, "the compositor sent no picture within 20 s", within=50)

    def test_a_stream_in_a_format_not_taken_fails_to_start_naming_the_screen_cast(self):
        self.start_portal("answer", self.yuy2.node)
        self.assert_failed_start(self.start_recorder(), 6, "ScreenCaptureKit: The screen cast did not start: The "
                                 "screen cast (offers none of the formats asked for|cannot deliver)", within=30)

    def test_a_stream_with_pictures_prepares_and_records(self):
        self.start_portal("answer", self.drawn.node)
        recorder = self.start_recorder()
        prepared = recorder.wait_for("recordingPrepared", timeout=30)
        self.assertEqual((prepared["width"], prepared["height"]), (320, 240))
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        time.sleep(0.5)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish(timeout=60)
        self.assertEqual(code, 0, err)
        self.assertTrue((self.folder / "movie.mov").exists())


if __name__ == "__main__":
    unittest.main()
