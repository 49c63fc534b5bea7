"""The headless KDE Plasma session of scripts/kde-test-services in a folder
of its own, for the tests that record one: KWin's virtual backend with one
1280x720 output and Xwayland, PipeWire, and xdg-desktop-portal with its KDE
backend, whose dialog `answer_chooser` answers. `KWinPointer` moves and
presses the pointer through KWin's fake input protocol."""
import json
import os
import re
import select
import shlex
import shutil
import subprocess
import tempfile
import time
import uuid
from pathlib import Path

from kavlin import BUILD, ROOT, binary

# Runs a command as the session's user, as programs run on a desktop: the
# portal refuses callers whose process it cannot look into.
USER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
USER_ID = 65534
WIDTH, HEIGHT = 1280, 720
LEFT_BUTTON = 0x110  # evdev's BTN_LEFT
RIGHT_BUTTON = 0x111
MIDDLE_BUTTON = 0x112
SIDE_BUTTON = 0x113
EXTRA_BUTTON = 0x114
CHOOSER = Path(__file__).resolve().parent / "kde_chooser.py"


class KdeSession:
    """`env` reaches the session; the programs are copied where its user can
    run them. KWin runs with the clicks effect, unless `clicks` is false,
    when it is not installed. `outputs` outputs of `size` points each (a
    "WxH" string; WIDTH x HEIGHT when not given) at `scale`, which KWin lays
    side by side from the left. Use as a context manager, or call start()
    and stop()."""

    def __init__(self, clicks=True, outputs=1, scale=1, size=None):
        self.clicks = clicks
        self.layout = [f"outputs={outputs}", f"scale={scale}", *([size] if size else [])]

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        self.dir = Path(tempfile.mkdtemp(prefix="kavlin-kde."))
        self.clients = []
        done = subprocess.run([str(ROOT / "scripts/kde-test-services"), "start", str(self.dir),
                               *self.layout, *([] if self.clicks else ["without-clicks"])],
                              env=dict(os.environ, KAVLIN_BUILD_DIR=str(BUILD)),
                              capture_output=True, text=True, timeout=180)
        if done.returncode != 0:
            log = self.dir / "kwin.log"
            tail = log.read_text(errors="replace")[-2000:] if log.exists() else ""
            self.stop()
            raise AssertionError(f"the headless KDE session did not start: {done.stderr}\n{tail}")
        self.env = dict(os.environ)
        for line in done.stdout.splitlines():
            for word in shlex.split(line)[1:]:
                key, _, value = word.partition("=")
                self.env[key] = value
        # The session's user may not reach the build folder.
        self.recorder = self.dir / "kavlin-recorder"
        self.pointer_program = self.dir / "kavlin-test-kwin-pointer"
        self.accessibility = self.dir / "kavlin-accessibility"
        for program in (self.recorder, self.pointer_program, self.accessibility):
            shutil.copy(binary(program.name), program)
            program.chmod(0o755)
        # The tests' X client, run from there too.
        shutil.copy(Path(__file__).resolve().parent / "moving_window.py", self.dir / "moving_window.py")
        return self

    def stop(self):
        for client in getattr(self, "clients", []):
            if client.poll() is None:
                client.kill()
            client.wait(timeout=10)
        subprocess.run([str(ROOT / "scripts/kde-test-services"), "stop", str(self.dir)], check=False)
        shutil.rmtree(self.dir, ignore_errors=True)

    def start_client(self, args, env=None, stdout=subprocess.DEVNULL):
        client = subprocess.Popen(args, env=env or self.env, stdout=stdout, stderr=subprocess.DEVNULL)
        self.clients.append(client)
        return client

    def x_client_env(self):
        """The environment of an X client of the session (GTK through Xwayland)."""
        env = dict(self.env, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
        env.pop("WAYLAND_DISPLAY")
        return env

    def _support_information(self):
        done = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/KWin",
                               "org.kde.KWin.supportInformation"], env=self.env, capture_output=True, text=True,
                              timeout=30)
        if done.returncode != 0:
            raise AssertionError(f"KWin told nothing of itself: {done.stderr}")
        return done.stdout

    def kwin_version(self):
        """The running KWin's version as it tells it, (major, minor, patch)."""
        found = re.search(r"KWin version: (\d+)\.(\d+)\.(\d+)", self._support_information())
        if not found:
            raise AssertionError("KWin told no version")
        return tuple(int(part) for part in found.groups())

    def compositing_type(self):
        """How KWin draws: "OpenGL" or "QPainter"."""
        found = re.search(r"Compositing Type: (\w+)", self._support_information())
        if not found:
            raise AssertionError("KWin told no compositing type")
        return found.group(1)

    def output_tile(self):
        """The label of the output's tile in the portal's dialog: none in
        Plasma 5.27's, the output's name in Plasma 6's."""
        if self.kwin_version() < (6,):
            return ""
        found = re.search(r"Screen 0:\s*-+\s*Name: (\S+)", self._support_information())
        if not found:
            raise AssertionError("KWin told no output's name")
        return found.group(1)

    def windows(self):
        return kwin_windows(self.dir, self.env)

    def window(self, caption, timeout=30):
        """The window whose caption starts with `caption`, once KWin has it."""
        deadline = time.monotonic() + timeout
        while True:
            found = [w for w in self.windows() if w["caption"].startswith(caption)]
            if found:
                return found[0]
            if time.monotonic() > deadline:
                raise AssertionError(f"no window {caption!r} within {timeout} s: {self.windows()}")
            time.sleep(0.2)

    def listed_window_id(self, title):
        """The id kavlin-accessibility lists for the window of `title`."""
        done = subprocess.run([*USER, str(self.accessibility), "--windows"], env=self.env, capture_output=True,
                              timeout=20, check=True)
        windows = json.loads(done.stdout)["windows"]
        found = [w["id"] for w in windows if w["title"] == title]
        if len(found) != 1:
            raise AssertionError(f"not one window {title!r} listed: {windows}")
        return int(found[0])

    def answer_chooser(self, tile, timeout=60):
        """Starts answering the portal's "Screen Sharing" dialog, picking the
        tile labelled `tile` (output_tile() for the output's);
        wait_for_chooser tells whether it was answered."""
        env = dict(self.env, KAVLIN_KDE_SESSION_DIR=str(self.dir), PYTHONPATH=str(CHOOSER.parent))
        env.pop("DISPLAY", None)
        return subprocess.Popen(["/usr/bin/python3", str(CHOOSER), str(timeout), tile], env=env,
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


def kwin_windows(folder, env, timeout=20):
    """KWin's windows, each {caption, x, y, width, height} of its frame and
    its client's area within KWin's decoration as `client`, in
    the compositor's pixels, as a script loaded into KWin prints them."""
    marker = f"kavlin-window-{uuid.uuid4().hex}"
    script = Path(folder) / f"{marker}.js"
    # KWin 6 calls its clients windows, and tells the client's area inside
    # its decoration; KWin 5.27, which decorates no window here, does not.
    script.write_text("""
const windows = typeof workspace.windowList === "function" ? workspace.windowList() : workspace.clientList();
for (let i = 0; i < windows.length; ++i) {
    const w = windows[i], frame = w.frameGeometry, client = w.clientGeometry || frame;
    print("%s " + JSON.stringify({caption: w.caption, x: frame.x, y: frame.y,
                                  width: frame.width, height: frame.height,
                                  client: {x: client.x, y: client.y, width: client.width, height: client.height}}));
}
print("%s end");
""" % (marker, marker))
    script.chmod(0o644)
    kwin = ["dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin"]
    loaded = subprocess.run([*kwin, "/Scripting", "org.kde.kwin.Scripting.loadScript", f"string:{script}",
                             f"string:{marker}"], env=env, capture_output=True, text=True, timeout=30)
    number = loaded.stdout.split()[-1] if loaded.returncode == 0 else None
    if number is None:
        raise AssertionError(f"KWin did not load the script: {loaded.stderr}")
    # KWin 5 serves the loaded script at /NUMBER, KWin 6 at /Scripting/ScriptNUMBER.
    errors = []
    for path in (f"/{number}", f"/Scripting/Script{number}"):
        run = subprocess.run([*kwin, path, "org.kde.kwin.Script.run"], env=env, capture_output=True, text=True,
                             timeout=30)
        if run.returncode == 0:
            break
        errors.append(run.stderr.strip())
    else:
        raise AssertionError(f"KWin did not run the script: {errors}")
    log = Path(folder) / "kwin.log"
    deadline = time.monotonic() + timeout
    while True:
        lines = [line.split(marker, 1)[1].strip() for line in log.read_text(errors="replace").splitlines()
                 if marker in line]
        if "end" in lines:
            subprocess.run([*kwin, "/Scripting", "org.kde.kwin.Scripting.unloadScript", f"string:{marker}"],
                           env=env, capture_output=True, timeout=30)
            return [json.loads(line) for line in lines if line != "end"]
        if time.monotonic() > deadline:
            raise AssertionError(f"KWin's script printed no windows within {timeout} s")
        time.sleep(0.05)


class KWinPointer:
    """kavlin-test-kwin-pointer of the session in `folder`, as its user: each
    call returns once KWin has handled it."""

    def __init__(self, folder, env):
        self.process = subprocess.Popen([*USER, str(Path(folder) / "kavlin-test-kwin-pointer")], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def _say(self, line, timeout=10):
        """Returns the moments, in microseconds of CLOCK_MONOTONIC, just
        before the line was sent and once KWin had handled it."""
        sent = time.monotonic_ns() // 1000
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        if not select.select([self.process.stdout], [], [], timeout)[0]:
            raise AssertionError(f"KWin did not handle {line!r} within {timeout} s")
        answer = self.process.stdout.readline().strip()
        if answer != "ok":
            raise AssertionError(f"KWin's fake input refused {line!r}: {answer or 'the helper ended'}")
        return sent, time.monotonic_ns() // 1000

    def move_to(self, x, y):
        return self._say(f"move {x} {y}")

    def press(self, button=LEFT_BUTTON):
        return self._say(f"press {button}")

    def release(self, button=LEFT_BUTTON):
        return self._say(f"release {button}")

    def click_at_once(self, button=LEFT_BUTTON):
        """Down and up with nothing between them."""
        return self._say(f"click {button}")

    def click(self, button=LEFT_BUTTON):
        self._say(f"press {button}")
        time.sleep(0.1)
        self._say(f"release {button}")

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)
