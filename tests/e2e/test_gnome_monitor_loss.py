"""A monitor that goes away while a GNOME session records it through the
portal: a second, virtual monitor of mutter's, removed during the
recording. As when an X monitor goes away, the recording goes on and a stop
finishes a complete movie; standard error says once that the picture no
longer changes."""
import json
import os
import shutil
import signal
import tempfile
import time
import unittest
from pathlib import Path

from gnome_session import USER, USER_ID, GnomeSession, VirtualMonitor, wait_until
from kavlin import RecorderProcess, ffprobe, recorder_configuration

LOST = "The display recorded through the portal went away"


class GnomeMonitorLossTest(unittest.TestCase):
    def setUp(self):
        self.session = GnomeSession().start()
        self.addCleanup(self.session.stop)
        self.folder = Path(tempfile.mkdtemp(prefix="kavlin-gnome-out."))
        self.addCleanup(shutil.rmtree, self.folder, True)
        os.chown(self.folder, USER_ID, USER_ID)

    def test_a_removed_monitor_is_said_once_and_the_recording_still_finishes(self):
        monitor = VirtualMonitor(self.session)
        # The dialog lists the monitors in order: the virtual one second.
        chooser = self.session.answer_chooser(row=1)
        recorder = RecorderProcess(recorder_configuration(self.folder, captureInput=True), env=self.session.env,
                                   command=[*USER, str(self.session.recorder)])
        self.addCleanup(lambda: recorder.process.poll() is None and recorder.process.kill())
        recorder.wait_for("recordingPrepared", timeout=90)
        self.session.wait_for_chooser(chooser)
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        time.sleep(1)
        monitor.remove()
        said = []

        def told():
            os.set_blocking(recorder.process.stderr.fileno(), False)
            chunk = recorder.process.stderr.read()
            os.set_blocking(recorder.process.stderr.fileno(), True)
            if chunk:
                said.append(chunk.decode())
            return LOST in "".join(said)
        wait_until(told, 20, "standard error did not say that the monitor went away")
        time.sleep(1)
        self.assertIsNone(recorder.process.poll(), "the recorder must outlive its monitor")

        recorder.signal(signal.SIGINT)
        code, rest = recorder.finish(timeout=60)
        self.assertEqual(code, 0, rest)
        self.assertEqual(("".join(said) + rest).count(LOST), 1, "".join(said) + rest)
        self.assertEqual(recorder.types()[-1], "recordingFinished")
        document = json.loads((self.folder / "events.json").read_text())
        self.assertGreater(document["durationMs"], 2000)
        duration = float(ffprobe(self.folder / "movie.mov")["format"]["duration"])
        self.assertAlmostEqual(duration, document["durationMs"] / 1000, delta=1 / 30 + 0.01)


if __name__ == "__main__":
    unittest.main()
