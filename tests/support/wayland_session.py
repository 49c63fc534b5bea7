"""The headless Wayland session of scripts/wayland-test-services in a folder
of its own, for the tests and benchmarks that record one."""
import json
import os
import shlex
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from kavlin import BUILD, ROOT, binary

# Runs a command as the session's user, as programs run on a desktop: the
# portal refuses callers whose process it cannot look into.
USER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
USER_ID = 65534
# The keyboard bit of a seat's capabilities (wl_seat).
SEAT_KEYBOARD = 2


class WaylandSession:
    """sway (1280x720 output), Xwayland, PipeWire and xdg-desktop-portal with
    its wlr backend, which chooses the output without a dialog. `env` reaches
    the session; the programs are copied where its user can run them."""

    def __enter__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="kavlin-wayland."))
        shim = BUILD / "kavlin-screencopy-shim.so"
        done = subprocess.run([str(ROOT / "scripts/wayland-test-services"), "start", str(self.dir), str(shim)],
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            self.__exit__()
            raise AssertionError(f"the headless Wayland session did not start: {done.stderr}")
        self.env = dict(os.environ)
        for line in done.stdout.splitlines():
            for word in shlex.split(line)[1:]:
                key, _, value = word.partition("=")
                self.env[key] = value
        self.clients = []
        self.services = []
        # The session's user may not reach the build folder.
        self.recorder = self.dir / "kavlin-recorder"
        self.screenrec = self.dir / "kavlin-screenrec"
        self.accessibility = self.dir / "kavlin-accessibility"
        for program in (self.recorder, self.screenrec, self.accessibility):
            shutil.copy(binary(program.name), program)
            program.chmod(0o755)
        return self

    def __exit__(self, *exc):
        for client in getattr(self, "clients", []):
            client.kill()
            client.wait(timeout=10)
        # Asked to stop, so that they take down what they started.
        for service in getattr(self, "services", []):
            service.terminate()
            service.wait(timeout=10)
        subprocess.run([str(ROOT / "scripts/wayland-test-services"), "stop", str(self.dir)], check=False)
        shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def start_accessibility_bus(self):
        """The session's accessibility bus, for the tests that read
        applications' elements: the session bus starts nothing on demand."""
        self.services.append(subprocess.Popen([*USER, "/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                              env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def start_keyboard(self):
        """A keyboard for the seat, which the headless backend gives none:
        GTK 4.18 marks a window active, and its focused element focused, only
        while the window has the keyboard. wtype keeps its virtual keyboard
        (zwp_virtual_keyboard_v1) while its standard input stays open."""
        self.clients.append(subprocess.Popen([*USER, "wtype", "-"], env=self.env, stdin=subprocess.PIPE,
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 10
        while not any(seat["capabilities"] & SEAT_KEYBOARD for seat in self.swaymsg("get_seats")):
            if time.monotonic() > deadline:
                raise AssertionError(f"the seat got no keyboard within 10 s: {self.swaymsg('get_seats')}")
            time.sleep(0.1)

    def swaymsg(self, kind):
        return json.loads(subprocess.run(["swaymsg", "-t", kind], env=self.env, check=True, capture_output=True,
                                         text=True).stdout)

    def window_tree(self):
        """sway's windows as its own client swaymsg describes them, in tree order."""
        tree = self.swaymsg("get_tree")
        found = []

        def collect(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                collect(child)
        collect(tree)
        return found

    def x_client_env(self):
        """The environment of an X client of the session (GTK through Xwayland)."""
        env = dict(self.env, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
        env.pop("WAYLAND_DISPLAY")
        return env

    def start_client(self, args, env=None):
        client = subprocess.Popen(args, env=env or self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.clients.append(client)
        return client

    def window_count(self):
        return len(self.window_tree())

    def wait_for_windows(self, count, timeout=30):
        deadline = time.monotonic() + timeout
        while self.window_count() < count:
            if time.monotonic() > deadline:
                raise AssertionError(f"{count} windows did not appear within {timeout} s")
            time.sleep(0.1)

    def chooser_calls(self):
        return len((self.dir / "chooser.log").read_text().split())
