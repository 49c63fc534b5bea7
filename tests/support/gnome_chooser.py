"""Answers the "Screen Share" dialog of xdg-desktop-portal-gnome as a person
would: picks row ROW of its list (0, the first monitor or window), leaves
"Remember this selection" checked and presses "Share". GNOME 43's dialog
(GTK 3) lists monitors and windows alike and takes the selection through
AT-SPI; GNOME 48's (GTK 4) shows each monitor as a toggle button and lists
windows in a list that refuses a selection through AT-SPI and whose rows
offer no action, so a row is picked there with the keyboard, through mutter's
RemoteDesktop: the arrow keys to the row, then the space bar. Roles go by
AT-SPI's enumeration, whose printed names differ between its versions. Runs
under Debian's python3, which has pyatspi, in the session's environment;
exits 0 once the button was pressed, 1 with a message when no dialog came
within SECONDS or its row could not be picked.

    /usr/bin/python3 gnome_chooser.py SECONDS [ROW]
"""
import os
import sys
import time
from types import SimpleNamespace

import pyatspi
from gnome_session import RemoteDesktop

DIALOG_APPLICATION = "xdg-desktop-portal-gnome"
# X keysyms.
TAB, SPACE, UP, DOWN = 0xFF09, 0x20, 0xFF52, 0xFF54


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


class Keyboard:
    """Keys pressed on the dialog once it has the keyboard; the
    RemoteDesktop session is made at the first key."""

    def __init__(self):
        self.remote = None

    def press(self, keysym):
        if self.remote is None:
            self.remote = RemoteDesktop(SimpleNamespace(env=os.environ))
        self.remote.press_key(keysym)

    def close(self):
        if self.remote is not None:
            self.remote.close()


def has(node, state):
    return node.getState().contains(state)


def press_row(window, listing, row, keyboard):
    """One key towards row `row` of a list that takes no selection through
    AT-SPI: Tab until a row has the focus, the arrow keys to the row, the
    space bar on it; nothing while the dialog lacks the keyboard (GTK 4
    marks nothing focused then). True once the row is selected."""
    rows = [listing.getChildAtIndex(i) for i in range(listing.childCount)]
    if has(rows[row], pyatspi.STATE_SELECTED):
        return True
    if not has(window, pyatspi.STATE_ACTIVE):
        return False
    focused = [i for i, node in enumerate(rows) if has(node, pyatspi.STATE_FOCUSED)]
    if not focused:
        keyboard.press(TAB)
    elif focused[0] != row:
        keyboard.press(DOWN if focused[0] < row else UP)
    else:
        # The space bar toggles the row: once, then its effect is awaited.
        keyboard.press(SPACE)
        deadline = time.monotonic() + 5
        while not has(rows[row], pyatspi.STATE_SELECTED) and time.monotonic() < deadline:
            time.sleep(0.05)
        return has(rows[row], pyatspi.STATE_SELECTED)
    return False


def pick(window, row, keyboard):
    """Selects row `row` of the list, or presses the row-th monitor's toggle
    button; False while neither is done yet."""
    listing = find(window, lambda n: role(n) in (pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_LIST) and n.childCount > row)
    if listing is not None:
        if listing.querySelection().selectChild(row):
            return True
        return press_row(window, listing, row, keyboard)
    monitors = toggles(window, [])
    if len(monitors) > row:
        if not monitors[row].getState().contains(pyatspi.STATE_PRESSED):
            monitors[row].queryAction().doAction(0)
        return True
    return False


def sensitive(node):
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def choose(row, deadline, keyboard):
    while True:
        window = dialog()
        if window is not None:
            button = share_button(window)
            if button is not None and (sensitive(button) or pick(window, row, keyboard)):
                remember = remember_box(window)
                if remember is not None and not remember.getState().contains(pyatspi.STATE_CHECKED):
                    remember.queryAction().doAction(0)
                if sensitive(button):
                    button.queryAction().doAction(0)
                    return True
        if time.monotonic() > deadline:
            return False
        # Time for a key to take effect before the state is read again.
        time.sleep(0.2)


def main():
    seconds = float(sys.argv[1])
    row = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    keyboard = Keyboard()
    try:
        chosen = choose(row, time.monotonic() + seconds, keyboard)
    finally:
        keyboard.close()
    if not chosen:
        print(f"no Screen Share dialog with a row {row} that could be picked and a Share button within {seconds} s",
              file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
