"""The monitors of headless KDE Plasma sessions as kavlin-accessibility
--displays tells them: KWin's virtual backend lays its outputs side by side
from the left, each of the points asked at the scale asked (its pixels are
the points times the scale). KDE's portal says nothing of where a monitor
lies, so this answer is KWin's own layout."""
import json
import re
import subprocess
import unittest

from kde_session import USER, KdeSession


class KdeOutputs:
    """One KDE session for the class, of `outputs` outputs at `scale`."""

    outputs = 1
    scale = 1
    # (name, x, y, width, height, scale) of each output, left to right.
    expected = []

    @classmethod
    def setUpClass(cls):
        cls.session = KdeSession(clicks=False, outputs=cls.outputs, scale=cls.scale).start()

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def displays(self):
        done = subprocess.run([*USER, str(self.session.accessibility), "--displays"], env=self.session.env,
                              capture_output=True, timeout=20)
        self.assertEqual(done.returncode, 0, done.stderr)
        answer = json.loads(done.stdout)
        self.assertEqual(answer["status"], "ok", answer)
        return answer["displays"]

    def kwin_screens(self):
        """The outputs as KWin itself tells them in its support information:
        (name, x, y, width, height, scale)."""
        done = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/KWin",
                               "org.kde.KWin.supportInformation"], env=self.session.env, capture_output=True,
                              text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        screens = re.findall(r"Screen \d+:\s*-+\s*Name: (\S+)\n.*?Geometry: (-?\d+),(-?\d+),(\d+)x(\d+)\n\s*Scale: ([\d.]+)",
                             done.stdout, re.S)
        self.assertTrue(screens, f"KWin told no screens: {done.stdout}")
        return [(name, int(x), int(y), int(w), int(h), float(scale)) for name, x, y, w, h, scale in screens]

    def test_displays_are_kwins_outputs_in_points_with_their_scale(self):
        displays = self.displays()
        self.assertEqual([(d["name"], d["x"], d["y"], d["width"], d["height"], d["scale"]) for d in displays],
                         self.expected)
        self.assertEqual(len({d["displayId"] for d in displays}), len(self.expected), displays)
        self.assertEqual(sorted(self.kwin_screens()), sorted(self.expected))


class TwoOutputsAtScale2Test(KdeOutputs, unittest.TestCase):
    outputs = 2
    scale = 2
    expected = [("Virtual-0", 0, 0, 1280, 720, 2), ("Virtual-1", 1280, 0, 1280, 720, 2)]


class OneOutputAtScale1_5Test(KdeOutputs, unittest.TestCase):
    scale = 1.5
    expected = [("Virtual-0", 0, 0, 1280, 720, 1.5)]


if __name__ == "__main__":
    unittest.main()
