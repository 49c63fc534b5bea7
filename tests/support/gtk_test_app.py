#!/usr/bin/python3
"""A small GTK 3 application for the accessibility tests.

Main window "Kavlin Main Window": a button "Save", a button whose text is a
child label ("Open File"), an entry labelled "Name:" holding a long text, a
password entry labelled "Password:" and a plain label. A second window
"Kavlin Second Window" overlaps the main window's right half. With
--extra-windows N it also opens N small plain windows.

Once every window is on screen it prints one JSON line: its process id, the
windows (X id and root geometry) and the widgets (root geometry). Then it
reads JSON commands, one per line on standard input, and answers each with
one JSON line:
  {"focus": WIDGET}       makes the widget's window active and focuses it
  {"text": WIDGET}        answers the entry's text
"""
import argparse
import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GLib, Gtk, GdkX11  # noqa: E402

APPLICATION_NAME = "kavlin-test-app"
MAIN_TITLE = "Kavlin Main Window"
SECOND_TITLE = "Kavlin Second Window"

# Clusters of one to several code points: the focus request must cut the
# entry's value after 120 of them, never inside one.
CLUSTERS = ["a", "e\u0301", "\U0001F469\u200D\U0001F469\u200D\U0001F467", "\U0001F1EB\U0001F1F7",
            "\U0001F44D\U0001F3FD"]
LONG_TEXT_CLUSTERS = [CLUSTERS[i % len(CLUSTERS)] for i in range(150)]
LONG_TEXT = "".join(LONG_TEXT_CLUSTERS)


def root_geometry(widget):
    origin = widget.get_toplevel().get_window().get_origin()
    x, y = widget.translate_coordinates(widget.get_toplevel(), 0, 0)
    allocation = widget.get_allocation()
    return {"x": origin.x + x, "y": origin.y + y,
            "width": allocation.width, "height": allocation.height}


def window_geometry(window):
    gdk_window = window.get_window()
    origin = gdk_window.get_origin()
    return {"xid": GdkX11.X11Window.get_xid(gdk_window), "x": origin.x, "y": origin.y,
            "width": gdk_window.get_width(), "height": gdk_window.get_height()}


class TestApp:
    def __init__(self, extra_windows):
        self.windows = {}
        self.widgets = {}

        main = self.window("main", MAIN_TITLE, 100, 100, 600, 400)
        fixed = Gtk.Fixed()
        main.add(fixed)

        save = Gtk.Button(label="Save")
        fixed.put(save, 20, 20)
        self.widgets["save"] = save

        open_file = Gtk.Button()
        box = Gtk.Box(spacing=4)
        box.add(Gtk.Image.new_from_icon_name("document-open", Gtk.IconSize.BUTTON))
        box.add(Gtk.Label(label="Open File"))
        open_file.add(box)
        fixed.put(open_file, 20, 70)
        self.widgets["open"] = open_file

        name_label = Gtk.Label.new_with_mnemonic("_Name:")
        fixed.put(name_label, 20, 130)
        entry = Gtk.Entry()
        entry.set_text(LONG_TEXT)
        entry.set_width_chars(16)
        name_label.set_mnemonic_widget(entry)
        fixed.put(entry, 100, 125)
        self.widgets["entry"] = entry

        password_label = Gtk.Label.new_with_mnemonic("_Password:")
        fixed.put(password_label, 20, 180)
        password = Gtk.Entry()
        password.set_visibility(False)
        password.set_width_chars(16)
        password_label.set_mnemonic_widget(password)
        fixed.put(password, 100, 175)
        self.widgets["password"] = password

        note = Gtk.Label(label="Just a note")
        fixed.put(note, 20, 240)
        self.widgets["note"] = note

        second = self.window("second", SECOND_TITLE, 450, 250, 400, 300)
        second_box = Gtk.Fixed()
        second.add(second_box)
        other = Gtk.Button(label="Second Button")
        second_box.put(other, 100, 100)
        self.widgets["second_button"] = other

        for n in range(extra_windows):
            self.window(f"extra{n}", f"Extra Window {n}", 20 * n, 10 * n, 200, 150)

        for window in self.windows.values():
            window.show_all()
        GLib.timeout_add(20, self.announce_when_ready)
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()),
                          GLib.IO_IN | GLib.IO_HUP, self.on_command)

    def window(self, key, title, x, y, width, height):
        window = Gtk.Window(title=title)
        window.move(x, y)
        window.set_default_size(width, height)
        window.connect("destroy", Gtk.main_quit)
        self.windows[key] = window
        return window

    def ready(self):
        return all(w.get_window() is not None and w.get_window().is_viewable()
                   for w in self.windows.values()) and \
            all(w.get_allocation().width > 1 for w in self.widgets.values())

    def announce_when_ready(self):
        if not self.ready():
            return True
        self.reply({"pid": os.getpid(),
                    "windows": {k: window_geometry(w) for k, w in self.windows.items()},
                    "widgets": {k: root_geometry(w) for k, w in self.widgets.items()},
                    "applicationName": APPLICATION_NAME,
                    "longTextClusters": LONG_TEXT_CLUSTERS})
        return False

    def on_command(self, channel, condition):
        line = sys.stdin.readline()
        if not line:
            Gtk.main_quit()
            return False
        command = json.loads(line)
        if "focus" in command:
            self.focus(command["focus"])
        elif "text" in command:
            self.reply({"text": self.widgets[command["text"]].get_text()})
        return True

    def focus(self, key):
        widget = self.widgets[key]
        window = widget.get_toplevel()
        # Without a window manager, presenting raises the window and gives it
        # the X input focus directly.
        window.present_with_time(GdkX11.x11_get_server_time(window.get_window()))
        widget.grab_focus()

        def answer_when_focused():
            if window.is_active() and widget.has_focus():
                self.reply({"focused": key})
                return False
            return True
        GLib.timeout_add(20, answer_when_focused)

    @staticmethod
    def reply(message):
        sys.stdout.write(json.dumps(message) + "\n")
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--extra-windows", type=int, default=0)
    args = parser.parse_args()
    # GTK names the accessible application after the program name.
    GLib.set_prgname(APPLICATION_NAME)
    TestApp(args.extra_windows)
    Gtk.main()


if __name__ == "__main__":
    main()
