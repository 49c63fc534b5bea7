"""Answers the "Screen Share" dialog of xdg-desktop-portal-gnome through
AT-SPI, as a person would: picks row ROW of its list (0, the first monitor or
window), leaves "Remember this selection" checked and presses "Share". Runs under Debian's python3, which has pyatspi,
in the session's environment; exits 0 once the button was pressed, 1 with a
message when no dialog came within SECONDS.

    /usr/bin/python3 gnome_chooser.py SECONDS [ROW]
"""
import sys
import time

import pyatspi

DIALOG_APPLICATION = "xdg-desktop-portal-gnome"


def find(node, test, depth=0):
    """The first node below `node`, itself included, for which `test` holds."""
    if node is None or depth > 40:
        return None
    try:
        if test(node):
            return node
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        # A node that goes away while it is read is not the one.
        return None
    for child in children:
        found = find(child, test, depth + 1)
        if found is not None:
            return found
    return None


def role(node):
    return node.getRoleName()


def dialog():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        application = desktop.getChildAtIndex(i)
        if application is not None and application.name == DIALOG_APPLICATION:
            for j in range(application.childCount):
                window = application.getChildAtIndex(j)
                if window is not None and window.childCount > 0:
                    return window
    return None


def share_button(window):
    # Its name carries the mnemonic too ("_Share Share").
    return find(window, lambda n: role(n) == "push button" and "Share" in n.name.replace("_", "").split())


def remember_box(window):
    return find(window, lambda n: role(n) == "check box" and n.name.startswith("Remember"))


def sensitive(node):
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def choose(row, deadline):
    while True:
        window = dialog()
        if window is not None:
            button = share_button(window)
            listing = find(window, lambda n: role(n) in ("list box", "list") and n.childCount > row)
            if button is not None and listing is not None:
                if not sensitive(button):
                    listing.querySelection().selectChild(row)
                remember = remember_box(window)
                if remember is not None and not remember.getState().contains(pyatspi.STATE_CHECKED):
                    remember.queryAction().doAction(0)
                if sensitive(button):
                    button.queryAction().doAction(0)
                    return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)


def main():
    seconds = float(sys.argv[1])
    row = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    if not choose(row, time.monotonic() + seconds):
        print(f"no Screen Share dialog with a row {row} and a Share button within {seconds} s", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
