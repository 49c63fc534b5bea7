"""Answers the "Screen Sharing" dialog of xdg-desktop-portal-kde as a person
would. Plasma 5.27's: clicks the tile labelled LABEL ("" for the output's,
which has no label) with KWin's pointer, leaves "Allow restoring on future
sessions" checked and presses "Share"; its tiles are list items that take no
selection through AT-SPI, so the click goes where AT-SPI places the tile
inside the dialog, which KWin places on the screen. Plasma 6.3's tiles are
buttons named after their output or window, which take AT-SPI's press and
share at once ("Allow restoring" stays checked). Runs under Debian's python3, which has pyatspi, in the
session's environment with KAVLIN_KDE_SESSION_DIR set; exits 0 once the
button was pressed, 1 with a message when no dialog came within SECONDS.

    /usr/bin/python3 kde_chooser.py SECONDS LABEL
"""
import os
import sys
import time

import pyatspi

from kde_session import KWinPointer, kwin_windows

DIALOG_APPLICATION = "xdg-desktop-portal-kde"
DIALOG_TITLE = "Screen Sharing"


def find_all(node, test, depth=0):
    """The nodes below `node`, itself included, for which `test` holds."""
    if node is None or depth > 40:
        return []
    try:
        found = [node] if test(node) else []
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        # A node that goes away while it is read is not the one.
        return []
    for child in children:
        found += find_all(child, test, depth + 1)
    return found


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def dialog():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        application = desktop.getChildAtIndex(i)
        if application is not None and application.name == DIALOG_APPLICATION:
            for j in range(application.childCount):
                window = application.getChildAtIndex(j)
                if window is not None and window.name == DIALOG_TITLE and window.childCount > 0:
                    return window
    return None


def tile_label(tile):
    if tile.getRoleName() == "button":
        return tile.name
    labels = find_all(tile, lambda n: n.getRoleName() == "label")
    return labels[0].name if labels else ""


def is_tile(node):
    if not showing(node):
        return False
    if node.getRoleName() == "list item":
        return True
    return node.getRoleName() == "button" and bool(find_all(node, lambda n: n.getRoleName() == "heading"))


def tile(window, label):
    return next((t for t in find_all(window, is_tile) if tile_label(t) == label), None)


def click(tile, pointer):
    """Clicks the tile where KWin shows it, once KWin lists the dialog:
    Wayland tells no client where its window is, KWin does."""
    placed = [w for w in kwin_windows(os.environ["KAVLIN_KDE_SESSION_DIR"], os.environ)
              if w["caption"].startswith(DIALOG_TITLE)]
    if placed:
        origin = placed[0]["client"]
        box = tile.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        pointer.move_to(origin["x"] + box.x + box.width // 2, origin["y"] + box.y + box.height // 2)
        pointer.click()


def share_button(window):
    return next(iter(find_all(window, lambda n: n.getRoleName() == "push button" and n.name == "Share")), None)


def choose(label, deadline, pointer):
    pressed = False
    while time.monotonic() < deadline:
        window = dialog()
        if pressed and window is None:
            return True
        chosen = tile(window, label) if window is not None and not pressed else None
        if chosen is not None and chosen.getRoleName() == "button":
            chosen.queryAction().doAction(0)
            pressed = True
        button = share_button(window) if window is not None else None
        if chosen is not None and button is not None:
            if not chosen.getState().contains(pyatspi.STATE_CHECKED):
                click(chosen, pointer)
            elif find_all(window, lambda n: n.getRoleName() == "check box" and n.name.startswith("Allow restoring")
                          and n.getState().contains(pyatspi.STATE_CHECKED)):
                button.queryAction().doAction(0)
                return True
        time.sleep(0.2)
    return False


def main():
    seconds = float(sys.argv[1])
    label = sys.argv[2]
    pointer = KWinPointer(os.environ["KAVLIN_KDE_SESSION_DIR"], os.environ)
    try:
        if not choose(label, time.monotonic() + seconds, pointer):
            print(f"no {DIALOG_TITLE} dialog with a tile {label!r} that took the click within {seconds} s",
                  file=sys.stderr)
            sys.exit(1)
    finally:
        pointer.close()


if __name__ == "__main__":
    main()
