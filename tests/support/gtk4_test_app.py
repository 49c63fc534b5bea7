#!/usr/bin/python3
"""A small GTK 4 application for the accessibility tests on Wayland, and its
driver.

One window "Kavlin GTK 4 Window" with a button "Press Me", an entry labelled
"Name:" holding "Ada", a password entry labelled "Password:" and an entry
whose text is hidden, labelled "PIN:". A native
Wayland client cannot tell where its window is: once the window is shown the
application prints one JSON line with its process id, its window's size and
each widget's box relative to the window's content. Then it reads JSON commands, one per line on
standard input, and answers each with one JSON line:
  {"focus": WIDGET}   focuses the widget, once the window has the focus
  {"set": WIDGET, "text": TEXT}   puts the text into the entry
  {"text": WIDGET}    the entry's text
"""
import json
import os
import select
import subprocess
import sys
import tempfile

APPLICATION_NAME = "kavlin-gtk4-app"
APPLICATION_ID = "org.kavlin.Gtk4TestApp"
TITLE = "Kavlin GTK 4 Window"
NAME_TEXT = "Ada"


class Gtk4Application:
    """The test application as a child process in `env` (the Wayland display
    and the session bus), run through `prefix` (the session's user). Another
    toolkit's application that speaks the same lines is driven alike, with
    its own SCRIPT."""

    SCRIPT = __file__

    def __init__(self, env, prefix=(), timeout=20):
        self._log = tempfile.TemporaryFile()
        self.process = subprocess.Popen([*prefix, "/usr/bin/python3", self.SCRIPT], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self._log, env=env, text=True)
        try:
            self.layout = self._reply(timeout)
        except Exception:
            self.close()
            raise
        self.pid = self.layout["pid"]

    def command(self, message, timeout=10):
        self.process.stdin.write(json.dumps(message) + "\n")
        self.process.stdin.flush()
        return self._reply(timeout)

    def _reply(self, timeout):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        line = self.process.stdout.readline() if ready else ""
        if not line:
            self._log.seek(0)
            raise RuntimeError(f"the test application {self.SCRIPT} did not answer: "
                               + self._log.read().decode(errors="replace"))
        return json.loads(line)

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()
        self._log.close()


def run_application():
    import gi
    gi.require_version("Gtk", "4.0")
    from gi.repository import GLib, Gtk

    widgets = {}

    def reply(message):
        sys.stdout.write(json.dumps(message) + "\n")
        sys.stdout.flush()

    app = Gtk.Application(application_id=APPLICATION_ID)

    def activate(app):
        window = Gtk.ApplicationWindow(application=app, title=TITLE)
        window.set_default_size(500, 300)
        grid = Gtk.Grid(row_spacing=12, column_spacing=12, margin_start=20, margin_top=20, margin_end=20)
        window.set_child(grid)

        button = Gtk.Button(label="Press Me")
        grid.attach(button, 0, 0, 2, 1)
        widgets["button"] = button

        for row, key, mnemonic in ((1, "entry", "_Name:"), (2, "password", "_Password:"), (3, "hidden", "P_IN:")):
            label = Gtk.Label.new_with_mnemonic(mnemonic)
            entry = Gtk.PasswordEntry() if key == "password" else Gtk.Entry(visibility=key != "hidden")
            label.set_mnemonic_widget(entry)
            grid.attach(label, 0, row, 1, 1)
            grid.attach(entry, 1, row, 1, 1)
            widgets[key] = entry
        widgets["entry"].set_text(NAME_TEXT)

        def box(widget):
            ok, bounds = widget.compute_bounds(window)
            return {"x": round(bounds.get_x()), "y": round(bounds.get_y()),
                    "width": round(bounds.get_width()), "height": round(bounds.get_height())}

        def announce_when_ready():
            if not window.get_mapped() or any(w.get_width() <= 1 for w in widgets.values()):
                return True
            reply({"pid": os.getpid(), "window": {"width": window.get_width(), "height": window.get_height()},
                   "widgets": {k: box(w) for k, w in widgets.items()}})
            return False

        def focus(key):
            widget = widgets[key]
            widget.grab_focus()

            def answer_when_focused():
                # An entry's focus is in the text inside it. The headless
                # session has no keyboard, so the window is never active.
                inner = window.get_focus()
                if inner is not None and (inner == widget or inner.is_ancestor(widget)):
                    reply({"focused": key})
                    return False
                return True
            GLib.timeout_add(20, answer_when_focused)

        def on_command(channel, condition):
            line = sys.stdin.readline()
            if not line:
                app.quit()
                return False
            command = json.loads(line)
            if "focus" in command:
                focus(command["focus"])
            elif "set" in command:
                widgets[command["set"]].set_text(command["text"])
                reply({"set": command["set"]})
            elif "text" in command:
                reply({"text": widgets[command["text"]].get_text()})
            return True

        window.present()
        GLib.timeout_add(20, announce_when_ready)
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_command)

    app.connect("activate", activate)
    app.hold()
    app.run([sys.argv[0]])


if __name__ == "__main__":
    from gi.repository import GLib
    GLib.set_prgname(APPLICATION_NAME)
    run_application()
