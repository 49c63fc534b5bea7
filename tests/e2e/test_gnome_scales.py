"""Recordings of a headless GNOME 43 session whose 2560x1440 monitor is
scaled: at 2 and about 1.5 in the logical layout (fractional scaling on),
where a point is a logical pixel, and at 2 in mutter's physical layout, where
the stage counts pixels. A Wayland client (GTK, green, which mutter puts in
the middle of the monitor, shown first) and an X client (GTK through
Xwayland, red, at the top left), both without decorations, are on the
monitor; the
pointer is moved through mutter's RemoteDesktop interface, whose positions
are the monitor's pixels."""
import json
import signal
import subprocess
import time
import unittest

from gnome_session import USER, DisplayConfig, GnomeSession, RemoteDesktop, wait_until
from test_gnome_recording import ESCAPE, GnomeTestCase, close_to

PIXELS = (2560, 1440)
GREEN = (0, 255, 0)
RED = (255, 0, 0)

# An undecorated window of one colour and a given size: what the movie shows
# of it is its whole frame. An X client places itself where asked.
WINDOW = """
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
red, green, blue = map(float, sys.argv[1:4])
window = Gtk.Window(title=sys.argv[4])
window.set_decorated(False)
window.set_default_size(int(sys.argv[5]), int(sys.argv[6]))
window.connect("draw", lambda w, cr: (cr.set_source_rgb(red, green, blue), cr.paint()))
window.connect("destroy", Gtk.main_quit)
if len(sys.argv) > 7:
    window.move(int(sys.argv[7]), int(sys.argv[8]))
window.show_all()
Gtk.main()
"""


def picture(movie, width, height):
    """The movie's last frame scaled to `width` x `height`, as rows of RGB
    colours (each frame is written over the last, so that only one is kept)."""
    still = movie.with_suffix(".ppm")
    done = subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(movie), "-vf", f"scale={width}:{height}:flags=neighbor",
                           "-fps_mode", "passthrough", "-update", "1", "-c:v", "ppm", str(still)],
                          capture_output=True, timeout=120)
    if done.returncode != 0 or not still.exists():
        raise AssertionError(f"no frames in {movie}: {done.stderr.decode()}")
    data = still.read_bytes()
    still.unlink()
    # P6, width, height, maximum: four words before the pixels.
    header = data.split(maxsplit=4)
    data = header[4]
    return [[tuple(data[row + x * 3:row + x * 3 + 3]) for x in range(width)] for row in range(0, width * height * 3,
                                                                                               width * 3)]


def colour_bounds(rows, colour):
    """The smallest rectangle (x, y, width, height) holding every pixel of
    `colour`; nothing when none is."""
    xs, ys = [], []
    for y, row in enumerate(rows):
        found = [x for x, pixel in enumerate(row) if close_to(pixel, colour)]
        if found:
            xs += [found[0], found[-1]]
            ys.append(y)
    if not xs:
        return None
    return (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


class GnomeScaleTest(GnomeTestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = GnomeSession().start(f"{PIXELS[0]}x{PIXELS[1]}", "logical")
        try:
            cls.display_config = DisplayConfig(cls.session)
            cls.session.start_client([*USER, "/usr/bin/python3", "-c", WINDOW, "0", "1", "0", "green", "300", "200"],
                                     env=dict(cls.session.env, GDK_BACKEND="wayland"))
            wait_until(lambda: "green" in cls.listed(), 30, "the Wayland client did not show")
            cls.session.start_client([*USER, "/usr/bin/python3", "-c", WINDOW, "1", "0", "0", "red", "200", "120",
                                      "40", "60"], env=cls.session.x_client_env())
            cls.pointer = RemoteDesktop(cls.session)
            # The shell starts in its overview; a key leaves it.
            cls.pointer.press_key(ESCAPE)
            cls.chooser_answered = set()
        except BaseException:
            cls.session.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.pointer.close()
        cls.display_config.close()
        cls.session.stop()

    @classmethod
    def listed(cls):
        done = subprocess.run([*USER, str(cls.session.accessibility), "--windows"], env=cls.session.env,
                              capture_output=True, timeout=20, check=True)
        return {w["title"]: w for w in json.loads(done.stdout)["windows"] if w["title"] in ("green", "red")}

    def scale_to(self, scale, layout_mode):
        """The monitor at mutter's offered scale nearest `scale`; returns it."""
        offered = min(self.display_config.supported_scales(), key=lambda s: abs(s - scale))
        # A new monitor configuration ends the pointer's session, which is
        # tied to a stream of the monitor.
        type(self).pointer.close()
        self.display_config.apply(offered, layout_mode)

        def settled():
            logical = self.display_config.state()[2][0]
            return abs(logical[2] - offered) < 1e-6 and len(self.listed()) == 2
        wait_until(settled, 20, f"the monitor did not take scale {offered}")
        type(self).pointer = RemoteDesktop(self.session)
        # Time for both clients to draw at the new scale, with a margin for a
        # busy machine.
        time.sleep(2)
        return offered

    def test_windows_pointer_and_shape_at_each_scale_and_layout(self):
        for layout, wanted in (("logical", 2), ("logical", 1.5), ("physical", 2)):
            with self.subTest(layout=layout, scale=wanted):
                physical = layout == "physical"
                scale = self.scale_to(wanted, DisplayConfig.PHYSICAL if physical else DisplayConfig.LOGICAL)
                # A point is a pixel in the physical layout.
                points = PIXELS if physical else (round(PIXELS[0] / scale), round(PIXELS[1] / scale))
                done = subprocess.run([*USER, str(self.session.accessibility), "--displays"], env=self.session.env,
                                      capture_output=True, timeout=20, check=True)
                displays = json.loads(done.stdout)["displays"]
                self.assertEqual([(d["x"], d["y"], d["width"], d["height"]) for d in displays], [(0, 0, *points)])
                self.assertAlmostEqual(displays[0]["scale"], 1 if physical else scale, places=3)
                windows = self.listed()
                red, green = windows["red"], windows["green"]
                red_middle = (red["x"] + red["width"] / 2, red["y"] + red["height"] / 2)
                pixels_per_point = PIXELS[0] / points[0]
                # Pixels of the monitor: the desktop, the Wayland window's
                # middle and the X client's.
                path = [(100, PIXELS[1] - 100), (PIXELS[0] / 2, PIXELS[1] / 2),
                        (red_middle[0] * pixels_per_point, red_middle[1] * pixels_per_point)]
                # The host's scale asks for the monitor's pixels, which the
                # physical layout's points already are: no more are recorded.
                prepared, movie, document = self.record_motion(path, scaleFactor=scale)
                self.assertEqual((prepared["width"], prepared["height"]), PIXELS)

                shown = picture(movie, *points)
                red_shown = colour_bounds(shown, RED)
                self.assertIsNotNone(red_shown, "the X client is not in the movie")
                for got, want in zip(red_shown, (red["x"], red["y"], red["width"], red["height"])):
                    self.assertLessEqual(abs(got - want), 2, f"the X client listed at {red}, shown at {red_shown}")
                green_shown = colour_bounds(shown, GREEN)
                self.assertIsNotNone(green_shown, "the Wayland client is not in the movie")
                # GNOME tells no program where a Wayland window is: its size.
                for got, want in zip(green_shown[2:], (green["width"], green["height"])):
                    self.assertLessEqual(abs(got - want), 2, f"the Wayland client listed {green}, shown {green_shown}")

                for x, y in path:
                    near = [s for s in document["cursor"]
                            if abs(s["x"] * PIXELS[0] - x) <= 3 and abs(s["y"] * PIXELS[1] - y) <= 3]
                    self.assertTrue(near, f"no sample at {x},{y}: {document['cursor']}")
                    self.assertEqual({s.get("kind") for s in near}, {"arrow"}, f"the shape at {x},{y}")


if __name__ == "__main__":
    unittest.main()
