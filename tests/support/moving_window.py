#!/usr/bin/python3
"""A GTK window whose picture changes every frame, for recordings to record.

Usage: moving_window.py [--title T] [--geometry WxH+X+Y] [--move-to X,Y --after SECONDS] [--still R,G,B] [--every MS]
With --still the window shows one colour (0 to 1 each) and never changes.
Prints the window's X id on standard output once it is shown.
"""
import argparse
import sys

import cairo  # noqa: F401  (the draw handler gets a cairo context)
import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default="moving")
    parser.add_argument("--geometry", default="640x360+100+100")
    parser.add_argument("--move-to", default=None)
    parser.add_argument("--after", type=float, default=1.0)
    parser.add_argument("--still", default=None)
    parser.add_argument("--every", type=int, default=16, help="milliseconds between pictures")
    args = parser.parse_args()
    size, _, position = args.geometry.partition("+")
    width, height = (int(v) for v in size.split("x"))
    x, y = (int(v) for v in position.split("+"))

    window = Gtk.Window(title=args.title)
    window.set_default_size(width, height)
    window.move(x, y)
    area = Gtk.DrawingArea()
    window.add(area)
    frame = [0]

    def draw(_widget, cr):
        if args.still:
            cr.set_source_rgb(*(float(v) for v in args.still.split(",")))
            cr.paint()
            return False
        n = frame[0]
        cr.set_source_rgb((n % 60) / 60.0, 0.3, 1 - (n % 60) / 60.0)
        cr.paint()
        # A bar sweeping across, so every frame differs.
        cr.set_source_rgb(1, 1, 1)
        cr.rectangle((n * 8) % max(width, 1), 0, 24, height)
        cr.fill()
        return False

    def tick():
        frame[0] += 1
        area.queue_draw()
        return True

    def shown(*_):
        print(window.get_window().get_xid(), flush=True)

    area.connect("draw", draw)
    window.connect("map-event", shown)
    window.connect("destroy", Gtk.main_quit)
    if not args.still:
        GLib.timeout_add(args.every, tick)
    if args.move_to:
        mx, my = (int(v) for v in args.move_to.split(","))
        GLib.timeout_add(int(args.after * 1000), lambda: window.move(mx, my) or False)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
