#!/usr/bin/python3
"""A small GTK 3 application for the accessibility tests, and its driver.

Main window "Kavlin Main Window": a button "Save", a button whose text is a
child label ("Open File"), an entry labelled "Name:" holding a long text, a
password entry labelled "Password:" and a plain label. A second window
"Kavlin Second Window" overlaps the main window's lower right part. With
--extra-windows N it also opens N small plain windows.

Once every window is on screen the application prints one JSON line: its
process id, the windows (X id and root geometry) and the widgets (root
geometry). Then it reads JSON commands, one per line on standard input, and
answers each with one JSON line:
  {"focus": WIDGET}   raises the widget's window, gives it the input focus
                      and focuses the widget
  {"text": WIDGET}    the entry's text

Tests run it through `Application`, which needs no GTK in the test process.
"""
import argparse
import json
import os
import select
import subprocess
import sys
import tempfile

APPLICATION_NAME = "kavlin-test-app"
MAIN_TITLE = "Kavlin Main Window"
SECOND_TITLE = "Kavlin Second Window"

# Clusters of one to several code points: the focus request must cut the
# entry's value after 120 of them, never inside one.
CLUSTERS = ["a", "e\u0301", "\U0001F469\u200D\U0001F469\u200D\U0001F467", "\U0001F1EB\U0001F1F7",
            "\U0001F44D\U0001F3FD"]
LONG_TEXT_CLUSTERS = [CLUSTERS[i % len(CLUSTERS)] for i in range(150)]


class Application:
    """The test application as a child process in `env` (DISPLAY and the
    session bus of the test's services).

    with Application(services.env) as app:
        app.layout["widgets"]["save"]   # {"x", "y", "width", "height"}
        app.command({"focus": "entry"})
    """

    def __init__(self, env, extra_windows=0, timeout=20):
        self._log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["/usr/bin/python3", __file__, "--extra-windows", str(extra_windows)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._log, env=env, text=True)
        try:
            self.layout = self._reply(timeout)
        except Exception:
            self.close()
            raise
        self.pid = self.layout["pid"]

    def center(self, widget):
        box = self.layout["widgets"][widget]
        return box["x"] + box["width"] // 2, box["y"] + box["height"] // 2

    def command(self, message, timeout=10):
        self.process.stdin.write(json.dumps(message) + "\n")
        self.process.stdin.flush()
        return self._reply(timeout)

    def _reply(self, timeout):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        line = self.process.stdout.readline() if ready else ""
        if not line:
            self._log.seek(0)
            raise RuntimeError("the GTK test application did not answer: "
                               + self._log.read().decode(errors="replace"))
        return json.loads(line)

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()
        self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def root_geometry(widget):
    toplevel = widget.get_toplevel()
    origin = toplevel.get_window().get_origin()
    x, y = widget.translate_coordinates(toplevel, 0, 0)
    allocation = widget.get_allocation()
    return {"x": origin.x + x, "y": origin.y + y, "width": allocation.width, "height": allocation.height}


def window_geometry(window):
    from gi.repository import GdkX11
    gdk_window = window.get_window()
    origin = gdk_window.get_origin()
    return {"xid": GdkX11.X11Window.get_xid(gdk_window), "x": origin.x, "y": origin.y,
            "width": gdk_window.get_width(), "height": gdk_window.get_height()}


def run_application(extra_windows):
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("GdkX11", "3.0")
    from gi.repository import GLib, GdkX11, Gtk

    windows = {}
    widgets = {}

    def reply(message):
        sys.stdout.write(json.dumps(message) + "\n")
        sys.stdout.flush()

    def new_window(key, title, x, y, width, height):
        window = Gtk.Window(title=title)
        window.move(x, y)
        window.set_default_size(width, height)
        window.connect("destroy", Gtk.main_quit)
        windows[key] = window
        return window

    def entry_with_label(fixed, key, mnemonic, y):
        label = Gtk.Label.new_with_mnemonic(mnemonic)
        fixed.put(label, 20, y + 5)
        entry = Gtk.Entry()
        entry.set_width_chars(16)
        label.set_mnemonic_widget(entry)
        fixed.put(entry, 100, y)
        widgets[key] = entry
        return entry

    main = new_window("main", MAIN_TITLE, 100, 100, 600, 400)
    fixed = Gtk.Fixed()
    main.add(fixed)

    save = Gtk.Button(label="Save")
    fixed.put(save, 20, 20)
    widgets["save"] = save

    open_file = Gtk.Button()
    box = Gtk.Box(spacing=4)
    box.add(Gtk.Image.new_from_icon_name("document-open", Gtk.IconSize.BUTTON))
    box.add(Gtk.Label(label="Open File"))
    open_file.add(box)
    fixed.put(open_file, 20, 70)
    widgets["open"] = open_file

    entry_with_label(fixed, "entry", "_Name:", 125).set_text("".join(LONG_TEXT_CLUSTERS))
    entry_with_label(fixed, "password", "_Password:", 175).set_visibility(False)

    note = Gtk.Label(label="Just a note")
    fixed.put(note, 20, 240)
    widgets["note"] = note

    second = new_window("second", SECOND_TITLE, 450, 250, 400, 300)
    second_fixed = Gtk.Fixed()
    second.add(second_fixed)
    second_button = Gtk.Button(label="Second Button")
    second_fixed.put(second_button, 100, 100)
    widgets["second_button"] = second_button

    for n in range(extra_windows):
        new_window(f"extra{n}", f"Extra Window {n}", 20 * n, 10 * n, 200, 150)

    def ready():
        return all(w.get_window() is not None and w.get_window().is_viewable() for w in windows.values()) \
            and all(w.get_allocation().width > 1 for w in widgets.values())

    def announce_when_ready():
        if not ready():
            return True
        reply({"pid": os.getpid(),
               "windows": {k: window_geometry(w) for k, w in windows.items()},
               "widgets": {k: root_geometry(w) for k, w in widgets.items()}})
        return False

    def focus(key):
        widget = widgets[key]
        window = widget.get_toplevel()
        # Without a window manager, presenting raises the window and gives
        # it the X input focus directly.
        window.present_with_time(GdkX11.x11_get_server_time(window.get_window()))
        widget.grab_focus()

        def answer_when_focused():
            if window.is_active() and widget.has_focus():
                reply({"focused": key})
                return False
            return True
        GLib.timeout_add(20, answer_when_focused)

    def on_command(channel, condition):
        line = sys.stdin.readline()
        if not line:
            Gtk.main_quit()
            return False
        command = json.loads(line)
        if "focus" in command:
            focus(command["focus"])
        elif "text" in command:
            reply({"text": widgets[command["text"]].get_text()})
        return True

    for window in windows.values():
        window.show_all()
    GLib.timeout_add(20, announce_when_ready)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_command)
    Gtk.main()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--extra-windows", type=int, default=0)
    args = parser.parse_args()
    # GTK names the accessible application after the program name.
    from gi.repository import GLib
    GLib.set_prgname(APPLICATION_NAME)
    run_application(args.extra_windows)


if __name__ == "__main__":
    main()
