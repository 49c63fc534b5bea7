"""The headless GNOME session of scripts/gnome-test-services in a folder of
its own, for the tests and benchmarks that record one: gnome-shell with a
virtual 1280x720 monitor and Xwayland, PipeWire, and xdg-desktop-portal with
its GNOME backend, whose dialog `answer_chooser` answers. `RemoteDesktop`
moves and presses the pointer through mutter's own interface."""
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from kavlin import ROOT, binary

# Runs a command as the session's user, as programs run on a desktop: the
# portal refuses callers whose process it cannot look into.
USER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
USER_ID = 65534
WIDTH, HEIGHT = 1280, 720
ESCAPE = 0xFF1B  # the X keysym, for RemoteDesktop.press_key
# The names of org.kavlin.Clicks, which this project's GNOME Shell extension
# serves, as the recorder's client has them: BusName, ObjectPath, Interface,
# Watch, Unwatch, Button.
CLICKS = dict(re.findall(r'inline constexpr char k(\w+)\[\] = "([^"]*)"',
                         (ROOT / "platform/compositor_clicks/clicks_interface.h").read_text()))
CHOOSER = Path(__file__).resolve().parent / "gnome_chooser.py"


class GnomeSession:
    """`env` reaches the session; the programs are copied where its user can
    run them. This project's GNOME Shell extension is installed, and enabled
    unless `clicks` is false. Use as a context manager, or call start() and
    stop()."""

    def __init__(self, clicks=True):
        self.clicks = clicks

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self, monitor=f"{WIDTH}x{HEIGHT}", layout="physical"):
        """`layout` "logical" lays the monitors out in logical pixels, as
        with fractional scaling on."""
        self.dir = Path(tempfile.mkdtemp(prefix="kavlin-gnome."))
        self.clients = []
        done = subprocess.run([str(ROOT / "scripts/gnome-test-services"), "start", str(self.dir), monitor,
                               *([] if self.clicks else ["without-clicks"]), *(["logical"] if layout == "logical" else [])],
                              capture_output=True, text=True, timeout=180)
        if done.returncode != 0:
            log = (self.dir / "gnome-shell.log")
            tail = log.read_text()[-2000:] if log.exists() else ""
            self.stop()
            raise AssertionError(f"the headless GNOME session did not start: {done.stderr}\n{tail}")
        self.env = dict(os.environ)
        for line in done.stdout.splitlines():
            for word in shlex.split(line)[1:]:
                key, _, value = word.partition("=")
                self.env[key] = value
        # The session's user may not reach the build folder.
        self.recorder = self.dir / "kavlin-recorder"
        self.screenrec = self.dir / "kavlin-screenrec"
        self.accessibility = self.dir / "kavlin-accessibility"
        try:
            for program in (self.recorder, self.screenrec, self.accessibility):
                shutil.copy(binary(program.name), program)
                program.chmod(0o755)
        except BaseException:
            # A program not built must not leave the session running.
            self.stop()
            raise
        return self

    def stop(self):
        for client in getattr(self, "clients", []):
            if client.poll() is None:
                client.kill()
            client.wait(timeout=10)
        subprocess.run([str(ROOT / "scripts/gnome-test-services"), "stop", str(self.dir)], check=False)
        shutil.rmtree(self.dir, ignore_errors=True)

    def start_client(self, args, env=None):
        client = subprocess.Popen(args, env=env or self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.clients.append(client)
        return client

    def x_client_env(self):
        """The environment of an X client of the session (GTK through Xwayland)."""
        env = dict(self.env, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
        env.pop("WAYLAND_DISPLAY")
        return env

    def answer_chooser(self, timeout=60, row=0):
        """Starts answering the portal's "Screen Share" dialog, picking `row`;
        wait_for_chooser tells whether it was answered."""
        env = dict(self.env)
        # An AT-SPI client of the session bus alone, as the design of the
        # dialog's toolkit expects on Wayland.
        env.pop("DISPLAY", None)
        return subprocess.Popen(["/usr/bin/python3", str(CHOOSER), str(timeout), str(row)], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    @staticmethod
    def wait_for_chooser(chooser, timeout=90):
        try:
            _, err = chooser.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            chooser.kill()
            chooser.communicate()
            raise AssertionError(f"the chooser answerer did not end within {timeout} s")
        if chooser.returncode != 0:
            raise AssertionError(f"the portal's dialog was not answered: {err}")


class DisplayConfig:
    """mutter's org.gnome.Mutter.DisplayConfig, to set the monitor's scale
    and the layout mode."""

    NAME = "org.gnome.Mutter.DisplayConfig"
    PATH = "/org/gnome/Mutter/DisplayConfig"
    LOGICAL, PHYSICAL = 1, 2

    def __init__(self, session):
        from gi.repository import Gio, GLib
        self.GLib = GLib
        self.bus = Gio.DBusConnection.new_for_address_sync(
            session.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def state(self):
        return self.bus.call_sync(self.NAME, self.PATH, self.NAME, "GetCurrentState", None, None, 0, 10000,
                                  None).unpack()

    def supported_scales(self):
        """The scales mutter offers for the first monitor's current mode."""
        return self.state()[1][0][1][0][5]

    def apply(self, scale, layout_mode):
        """The first monitor alone, at `scale`, until the session ends."""
        serial, monitors = self.state()[:2]
        connector, mode = monitors[0][0][0], monitors[0][1][0][0]
        GLib = self.GLib
        self.bus.call_sync(self.NAME, self.PATH, self.NAME, "ApplyMonitorsConfig",
                           GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})",
                                        (serial, 1, [(0, 0, scale, 0, True, [(connector, mode, {})])],
                                         {"layout-mode": GLib.Variant("u", layout_mode)})), None, 0, 10000, None)

    def close(self):
        self.bus.close_sync(None)


class VirtualMonitor:
    """A second monitor of mutter's, right of the first, made by a session
    of org.gnome.Mutter.ScreenCast's RecordVirtual: it shows once its stream
    has a consumer (a GStreamer pipeline here) and goes when the session
    stops."""

    SC = "org.gnome.Mutter.ScreenCast"

    def __init__(self, session, timeout=30):
        from gi.repository import Gio, GLib
        self.GLib = GLib
        self.bus = Gio.DBusConnection.new_for_address_sync(
            session.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.path = self._call("/org/gnome/Mutter/ScreenCast", self.SC, "CreateSession",
                               GLib.Variant("(a{sv})", ({},)), "(o)")[0]
        stream = self._call(self.path, self.SC + ".Session", "RecordVirtual",
                            GLib.Variant("(a{sv})", ({"cursor-mode": GLib.Variant("u", 1)},)), "(o)")[0]
        nodes = []
        self.bus.signal_subscribe(self.SC, self.SC + ".Stream", "PipeWireStreamAdded", stream, None, 0,
                                  lambda *args: nodes.append(args[5].unpack()[0]))
        self._call(self.path, self.SC + ".Session", "Start", None, None)
        context = GLib.MainContext.default()
        deadline = time.monotonic() + timeout
        while not nodes:
            if time.monotonic() > deadline:
                raise AssertionError(f"mutter gave the virtual monitor no stream within {timeout} s")
            context.iteration(False)
            time.sleep(0.01)
        self.consumer = subprocess.Popen([*USER, "gst-launch-1.0", "-q", "pipewiresrc", f"path={nodes[0]}", "!",
                                          "video/x-raw,max-framerate=1/1", "!", "fakesink"], env=session.env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        config = DisplayConfig(session)
        try:
            def shown():
                if self.consumer.poll() is not None:
                    raise AssertionError(f"the virtual monitor's consumer ended: {self.consumer.stderr.read()}")
                return len(config.state()[2]) == 2
            wait_until(shown, timeout, "the virtual monitor did not show")
        finally:
            config.close()

    def _call(self, path, interface, method, parameters, reply):
        answer = self.bus.call_sync(self.SC, path, interface, method, parameters,
                                    self.GLib.VariantType(reply) if reply else None, 0, 10000, None)
        return answer.unpack() if answer else None

    def remove(self):
        self._call(self.path, self.SC + ".Session", "Stop", None, None)
        self.consumer.terminate()
        self.consumer.wait(timeout=10)
        self.consumer.stderr.close()
        self.bus.close_sync(None)


class RemoteDesktop:
    """A session of mutter's org.gnome.Mutter.RemoteDesktop interface, tied
    to a screen-cast stream of the monitor so that absolute positions are in
    its pixels. Lives as long as its own bus connection."""

    RD = "org.gnome.Mutter.RemoteDesktop"
    SC = "org.gnome.Mutter.ScreenCast"

    def __init__(self, session):
        from gi.repository import Gio, GLib
        self.GLib = GLib
        address = session.env["DBUS_SESSION_BUS_ADDRESS"]
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.path = self._call(self.RD, "/org/gnome/Mutter/RemoteDesktop", self.RD, "CreateSession", None, "(o)")[0]
        session_id = self._call(self.RD, self.path, "org.freedesktop.DBus.Properties", "Get",
                                GLib.Variant("(ss)", (self.RD + ".Session", "SessionId")), "(v)")[0]
        cast = self._call(self.SC, "/org/gnome/Mutter/ScreenCast", self.SC, "CreateSession",
                          GLib.Variant("(a{sv})", ({"remote-desktop-session-id": GLib.Variant("s", session_id)},)),
                          "(o)")[0]
        self.stream = self._call(self.SC, cast, self.SC + ".Session", "RecordMonitor",
                                 GLib.Variant("(sa{sv})", ("", {})), "(o)")[0]
        self._call(self.RD, self.path, self.RD + ".Session", "Start", None, None)

    def _call(self, destination, path, interface, method, parameters, reply):
        answer = self.bus.call_sync(destination, path, interface, method, parameters,
                                    self.GLib.VariantType(reply) if reply else None, 0, 10000, None)
        return answer.unpack() if answer else None

    def move_to(self, x, y):
        self._call(self.RD, self.path, self.RD + ".Session", "NotifyPointerMotionAbsolute",
                   self.GLib.Variant("(sdd)", (self.stream, float(x), float(y))), None)

    def button(self, button, pressed):
        """`button` is a Linux evdev code: 0x110 left, 0x111 right."""
        self._call(self.RD, self.path, self.RD + ".Session", "NotifyPointerButton",
                   self.GLib.Variant("(ib)", (button, pressed)), None)

    def press_key(self, keysym):
        """Presses and releases one key, named by its X keysym."""
        for pressed in (True, False):
            self._call(self.RD, self.path, self.RD + ".Session", "NotifyKeyboardKeysym",
                       self.GLib.Variant("(ub)", (keysym, pressed)), None)

    def close(self):
        try:
            self._call(self.RD, self.path, self.RD + ".Session", "Stop", None, None)
        except Exception:
            pass
        self.bus.close_sync(None)


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} within {timeout} s")
        time.sleep(0.05)
