"""Answers the "Screen Share" dialog of xdg-desktop-portal-gnome through
AT-SPI, as a person would: picks row ROW of its list (0, the first monitor or
window), leaves "Remember this selection" checked and presses "Share". GNOME 43's
dialog (GTK 3) lists monitors and windows alike; GNOME 48's (GTK 4) shows each
monitor as a toggle button and lists windows. Roles go by AT-SPI's enumeration,
whose printed names differ between its versions. Runs under Debian's python3, which has pyatspi,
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
    return node.getRole()


def words(node):
    """Its name without mnemonics: GTK 3 gives "_Share Share", GTK 4 "_Remember this selection"."""
    return node.name.replace("_", "").split()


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
    return find(window, lambda n: role(n) == pyatspi.ROLE_PUSH_BUTTON and "Share" in words(n))


def remember_box(window):
    return find(window, lambda n: role(n) == pyatspi.ROLE_CHECK_BOX and words(n)[:1] == ["Remember"])


def toggles(node, found):
    """The toggle buttons below `node`, in order."""
    try:
        if role(node) == pyatspi.ROLE_TOGGLE_BUTTON:
            found.append(node)
        for i in range(node.childCount):
            toggles(node.getChildAtIndex(i), found)
    except Exception:
        pass
    return found


class Refused(Exception):
    pass


def pick(window, row):
    """Selects row `row` of the list, or presses the row-th monitor's toggle
    button; False while neither shows."""
    listing = find(window, lambda n: role(n) in (pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_LIST) and n.childCount > row)
    if listing is not None:
        # GTK 4.18's list of windows (GNOME 48) refuses the selection, and
        # its rows offer no action and take no focus: only a pointer could
        # pick one.
        if not listing.querySelection().selectChild(row):
            raise Refused(f"the dialog's list refuses the selection of row {row} through AT-SPI")
        return True
    monitors = toggles(window, [])
    if len(monitors) > row:
        if not monitors[row].getState().contains(pyatspi.STATE_PRESSED):
            monitors[row].queryAction().doAction(0)
        return True
    return False


def sensitive(node):
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def choose(row, deadline):
    while True:
        window = dialog()
        if window is not None:
            button = share_button(window)
            if button is not None and (sensitive(button) or pick(window, row)):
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
    try:
        chosen = choose(row, time.monotonic() + seconds)
    except Refused as refused:
        print(refused, file=sys.stderr)
        sys.exit(1)
    if not chosen:
        print(f"no Screen Share dialog with a row {row} and a Share button within {seconds} s", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
