"""Programs of a session as org.kavlin.Clicks sees them: `ClicksClient`, a
connection of its own to the session bus, which may watch the clicks and
keeps every Button signal it receives; `ClicksMonitor`, which sees every
Button signal on the bus whoever it is sent to (the bus's monitoring); and
`Watcher`, a watching program in a process of its own, to be killed."""
import os
import re
import subprocess
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from kavlin import ROOT

# As the recorder's client has them.
_NAMES = dict(re.findall(r'inline constexpr char k(\w+)\[\] = "([^"]*)"',
                         (ROOT / "platform/compositor_clicks/clicks_interface.h").read_text()))
NAME, PATH, INTERFACE = _NAMES["BusName"], _NAMES["ObjectPath"], _NAMES["Interface"]


def connect(address):
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


def dispatch_arrived():
    """Hands the signals that have arrived to their clients: they are
    dispatched in this thread's GLib main context."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_until(condition, what, timeout=10):
    """Dispatches the signals that arrive until `condition()` holds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {timeout} s")
        dispatch_arrived()
        time.sleep(0.002)


def name_has_owner(connection, name):
    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                                 Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


class ClicksClient:
    """Every Button signal this connection receives, as (button, pressed, x,
    y, time), in `buttons`: it subscribes to them whether it watches or
    not."""

    def __init__(self, address):
        self.connection = connect(address)
        self.name = self.connection.get_unique_name()
        self.buttons = []
        self.connection.signal_subscribe(None, INTERFACE, _NAMES["Button"], PATH, None, Gio.DBusSignalFlags.NONE,
                                         lambda *args: self.buttons.append(args[5].unpack()))

    def call(self, method, reply_type="()"):
        return self.connection.call_sync(NAME, PATH, INTERFACE, method, None, GLib.VariantType(reply_type),
                                         Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def watch(self):
        return self.call(_NAMES["Watch"], "(u)")[0]

    def unwatch(self):
        self.call(_NAMES["Unwatch"])

    def wait_for_buttons(self, count, timeout=10):
        wait_until(lambda: len(self.buttons) >= count,
                   f"{count} Button signals for {self.name} (it has {self.buttons})", timeout)

    def close(self):
        self.connection.close_sync(None)


class ClicksMonitor:
    """The Button signals sent on the bus, each as (destination, (button,
    pressed, x, y, time)), in the order the bus passed them on."""

    def __init__(self, address):
        self.connection = connect(address)
        self._lock = threading.Lock()
        self._seen = []
        # The filter runs on GDBus's own thread, before any dispatching.
        self.connection.add_filter(self._filter)
        self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                                  "BecomeMonitor",
                                  GLib.Variant("(asu)", ([f"type='signal',interface='{INTERFACE}'"], 0)),
                                  None, Gio.DBusCallFlags.NONE, 5000, None)

    def _filter(self, connection, message, incoming):
        if incoming and message.get_message_type() == Gio.DBusMessageType.SIGNAL \
                and message.get_interface() == INTERFACE and message.get_member() == _NAMES["Button"]:
            with self._lock:
                self._seen.append((message.get_destination(), message.get_body().unpack()))
        return message

    def seen(self):
        with self._lock:
            return list(self._seen)

    def wait_for(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while len(self.seen()) < count:
            if time.monotonic() > deadline:
                raise AssertionError(f"the bus passed on {len(self.seen())} of {count} Button signals within "
                                     f"{timeout} s: {self.seen()}")
            time.sleep(0.005)
        return self.seen()

    def close(self):
        self.connection.close_sync(None)


WATCHER = """
import sys
sys.path.insert(0, sys.argv[2])
from clicks_bus import ClicksClient
client = ClicksClient(sys.argv[1])
assert client.watch() == 1
print(client.name, flush=True)
sys.stdin.read()
"""


class Watcher:
    """A program that watches the clicks, in a process of its own; `name` is
    its unique name on the bus."""

    def __init__(self, address, timeout=10):
        self.process = subprocess.Popen(["/usr/bin/python3", "-c", WATCHER, address, os.path.dirname(__file__)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = threading.Event()
        lines = []
        reader = threading.Thread(target=lambda: (lines.append(self.process.stdout.readline()), ready.set()),
                                  daemon=True)
        reader.start()
        if not ready.wait(timeout) or not lines[0].strip():
            self.process.kill()
            raise AssertionError(f"the watching program did not watch within {timeout} s")
        self.name = lines[0].strip()

    def kill(self):
        self.process.kill()
        self.process.wait(timeout=10)
        self.process.stdin.close()
        self.process.stdout.close()

