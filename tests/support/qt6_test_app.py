#!/usr/bin/python3
"""A small Qt 6 application for the accessibility tests on Wayland, driven
as the GTK 4 one is (see gtk4_test_app): one window "Kavlin Qt 6 Window" with
a button "Press Qt", a field labelled "Name:" holding "Grace" and a password
field labelled "Password:". Once shown it prints its process id, its window's
size and each widget's box relative to the window's content, then answers
the same commands: focus, set and text. Run it with
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and QT_QPA_PLATFORM=wayland."""
import json
import os
import sys

from gtk4_test_app import Gtk4Application

TITLE = "Kavlin Qt 6 Window"
NAME_TEXT = "Grace"
# Qt names the application on the accessibility bus by its application name.
APPLICATION_NAME = "kavlin-qt6-app"


class Qt6Application(Gtk4Application):
    SCRIPT = __file__


def run_application():
    from PyQt6.QtCore import QPoint, QSocketNotifier, QTimer
    from PyQt6.QtWidgets import QApplication, QFormLayout, QLineEdit, QPushButton, QWidget

    app = QApplication(sys.argv)
    app.setApplicationName(APPLICATION_NAME)
    window = QWidget()
    window.setWindowTitle(TITLE)
    # Of one size, tiled or floating: the boxes announced stay true.
    window.setFixedSize(500, 300)
    layout = QFormLayout(window)
    widgets = {"button": QPushButton("Press Qt"), "entry": QLineEdit(NAME_TEXT), "password": QLineEdit()}
    widgets["password"].setEchoMode(QLineEdit.EchoMode.Password)
    layout.addRow(widgets["button"])
    layout.addRow("&Name:", widgets["entry"])
    layout.addRow("&Password:", widgets["password"])

    def reply(message):
        sys.stdout.write(json.dumps(message) + "\n")
        sys.stdout.flush()

    def box(widget):
        corner = widget.mapTo(window, QPoint(0, 0))
        return {"x": corner.x(), "y": corner.y(), "width": widget.width(), "height": widget.height()}

    def announce_when_ready():
        if not window.isVisible() or window.windowHandle() is None or not window.windowHandle().isExposed():
            QTimer.singleShot(20, announce_when_ready)
            return
        reply({"pid": os.getpid(), "window": {"width": window.width(), "height": window.height()},
               "widgets": {k: box(w) for k, w in widgets.items()}})

    def focus(key):
        widget = widgets[key]
        window.activateWindow()
        widget.setFocus()

        def answer_when_focused():
            if widget.hasFocus():
                reply({"focused": key})
            else:
                QTimer.singleShot(20, answer_when_focused)
        answer_when_focused()

    def on_command():
        line = sys.stdin.readline()
        if not line:
            app.quit()
            return
        command = json.loads(line)
        if "focus" in command:
            focus(command["focus"])
        elif "set" in command:
            widgets[command["set"]].setText(command["text"])
            reply({"set": command["set"]})
        elif "text" in command:
            reply({"text": widgets[command["text"]].text()})

    notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Type.Read)
    notifier.activated.connect(on_command)
    window.show()
    QTimer.singleShot(20, announce_when_ready)
    app.exec()


if __name__ == "__main__":
    run_application()
