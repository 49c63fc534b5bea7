#!/usr/bin/python3
"""Recordings of a headless Wayland session through the ScreenCast portal,
kavlin-recorder against GStreamer's pipewiresrc with x264enc, side by side
on the same 1280x720 output while an X client (through Xwayland) redraws it
at up to 60 frames per second. The session is sway with the wlroots portal,
or with --desktop gnome gnome-shell with the GNOME portal, whose dialog is
answered through AT-SPI for the peer's session of each round (the recorder's
choice is kept by its restore token after a first recording).

Each side asks the portal for a session of its own and records the monitor's
PipeWire stream: kavlin-recorder through its own portal code, GStreamer
through a descriptor and node id that this script gets from the portal over
D-Bus and hands to gst-launch-1.0.

Reports CPU seconds per recorded second, distinct frames per second and peak
memory of each (medians of rounds), and the load of the machine.

    bench/wayland/bench_wayland_recording.py [--seconds 10] [--rounds 5] [--desktop sway|gnome]
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from types import SimpleNamespace

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/support"))
sys.path.insert(0, str(ROOT / "bench"))
from measure import figures, medians_line, ratios_line, record, wait_rusage  # noqa: E402
from gnome_session import ESCAPE, GnomeSession, RemoteDesktop  # noqa: E402
from wayland_session import USER, USER_ID, WaylandSession  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

# Must match the preset and bit rate the movie writer uses for 1280x720.
PRESET = "ultrafast"
KILOBITS_PER_SECOND = 8000
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SCREEN_CAST = "org.freedesktop.portal.ScreenCast"
MONITOR = 1


class PortalScreenCast:
    """One ScreenCast session of the portal: a monitor, chosen by the
    portal's configuration, and a PipeWire descriptor for its stream. The
    session lasts as long as this object's bus connection."""

    def __init__(self, env):
        self.bus = Gio.DBusConnection.new_for_address_sync(
            env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.requests = 0
        session = self.request("CreateSession", lambda token: GLib.Variant(
            "(a{sv})", ({"handle_token": GLib.Variant("s", token),
                         "session_handle_token": GLib.Variant("s", "bench" + token)},)))
        self.session = session["session_handle"]
        self.request("SelectSources", lambda token: GLib.Variant(
            "(oa{sv})", (self.session, {"handle_token": GLib.Variant("s", token),
                                        "types": GLib.Variant("u", MONITOR),
                                        "multiple": GLib.Variant("b", False)})))
        started = self.request("Start", lambda token: GLib.Variant(
            "(osa{sv})", (self.session, "", {"handle_token": GLib.Variant("s", token)})))
        self.node = started["streams"][0][0]
        reply, fds = self.bus.call_with_unix_fd_list_sync(
            PORTAL, PORTAL_PATH, SCREEN_CAST, "OpenPipeWireRemote",
            GLib.Variant("(oa{sv})", (self.session, {})), GLib.VariantType("(h)"), Gio.DBusCallFlags.NONE, 30000,
            None, None)
        self.fd = fds.get(reply.unpack()[0])

    def request(self, method, arguments):
        """Calls one method that answers through a Request object and gives
        the results of its Response."""
        self.requests += 1
        token = f"k{os.getpid()}_{self.requests}"
        path = f"{PORTAL_PATH}/request/{self.sender}/{token}"
        loop = GLib.MainLoop()
        answer = {}

        def responded(_bus, _sender, _path, _interface, _signal, parameters):
            answer["code"], answer["results"] = parameters.unpack()
            loop.quit()
        subscription = self.bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", path, None,
                                                 Gio.DBusSignalFlags.NONE, responded)
        self.bus.call_sync(PORTAL, PORTAL_PATH, SCREEN_CAST, method, arguments(token), None,
                           Gio.DBusCallFlags.NONE, 30000, None)
        timeout = GLib.timeout_add_seconds(60, loop.quit)
        loop.run()
        if "code" in answer:
            GLib.source_remove(timeout)
        self.bus.signal_unsubscribe(subscription)
        if answer.get("code") != 0:
            raise AssertionError(f"the portal's {method} answered {answer or 'nothing within 60 s'}")
        return answer["results"]

    def close(self):
        os.close(self.fd)
        self.bus.close_sync(None)


def gstreamer_peer(seconds, movie):
    """As the session's user: gst-launch-1.0 records the stream of a portal
    session of this process's own for `seconds`; prints its CPU seconds and
    peak memory (KiB) as JSON."""
    cast = PortalScreenCast(os.environ)
    try:
        process = subprocess.Popen(
            ["gst-launch-1.0", "-q", "-e", "pipewiresrc", f"fd={cast.fd}", f"path={cast.node}", "!", "videoconvert",
             "!", "x264enc", f"speed-preset={PRESET}", f"bitrate={KILOBITS_PER_SECOND}", "!", "mp4mux", "!",
             "filesink", f"location={movie}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, pass_fds=(cast.fd,))
        time.sleep(seconds)
        # With -e, an interrupt ends the stream, so mp4mux writes its index.
        process.send_signal(signal.SIGINT)
        usage = wait_rusage(process)
    finally:
        cast.close()
    assert process.returncode == 0, f"gst-launch-1.0 exited {process.returncode}"
    print(json.dumps({"cpu": usage.ru_utime + usage.ru_stime, "maxrss": usage.ru_maxrss}))


class GStreamerPeer:
    """The GStreamer peer's recording, running while kavlin-recorder records.
    The portal answers only the session's user, so this script asks it as
    that user, and measures gst-launch-1.0 alone."""

    def __init__(self, env, folder, seconds):
        self.movie = Path(folder) / "gstreamer.mp4"
        self.process = subprocess.Popen([*USER, "/usr/bin/python3", __file__, "--gstreamer-peer", str(self.movie),
                                         "--seconds", str(seconds)], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.seconds = seconds

    def finish(self):
        """Its resource usage and its movie."""
        out, err = self.process.communicate(timeout=self.seconds + 120)
        assert self.process.returncode == 0, f"the GStreamer peer failed: {err}"
        measured = json.loads(out)
        return SimpleNamespace(ru_utime=measured["cpu"], ru_stime=0, ru_maxrss=measured["maxrss"]), self.movie


class MachineLoad:
    """What the whole machine did from its start to `report`: the cores it
    kept busy, and the processes that used most of them (other engineers'
    builds and tests may run beside the benchmark)."""

    def __init__(self):
        self.started = time.monotonic()
        self.busy = self.busy_seconds()
        self.processes = self.process_seconds()

    @staticmethod
    def busy_seconds():
        fields = [int(v) for v in Path("/proc/stat").read_text().split("\n")[0].split()[1:]]
        idle = fields[3] + fields[4]
        return (sum(fields[:8]) - idle) / os.sysconf("SC_CLK_TCK")

    @staticmethod
    def process_seconds():
        seconds = {}
        for stat in Path("/proc").glob("[0-9]*/stat"):
            try:
                text = stat.read_text()
            except OSError:
                continue
            name = text[text.index("(") + 1:text.rindex(")")]
            fields = text[text.rindex(")") + 2:].split()
            seconds[(stat.parent.name, name)] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        return seconds

    def report(self):
        elapsed = time.monotonic() - self.started
        by_name = {}
        for key, seconds in self.process_seconds().items():
            by_name[key[1]] = by_name.get(key[1], 0) + seconds - self.processes.get(key, 0)
        busiest = sorted(by_name.items(), key=lambda item: -item[1])[:5]
        return (f"machine {(self.busy_seconds() - self.busy) / elapsed:.2f} of 2 cores busy; running: "
                + ", ".join(f"{name} {seconds / elapsed:.2f}" for name, seconds in busiest))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--desktop", choices=("sway", "gnome"), default="sway")
    parser.add_argument("--gstreamer-peer", metavar="MOVIE", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.gstreamer_peer:
        gstreamer_peer(args.seconds, args.gstreamer_peer)
        return
    gnome = args.desktop == "gnome"
    with (GnomeSession() if gnome else WaylandSession()) as session, tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)
        env = session.env
        window = [str(ROOT / "tests/support/moving_window.py"), "--geometry", "1280x720+0+0", "--every", "16"]
        if gnome:
            session.start_client([*USER, "/usr/bin/python3", *window], env=session.x_client_env())
            # The shell starts in its overview, which shows the window as a
            # still thumbnail: a key leaves it.
            keyboard = RemoteDesktop(session)
            keyboard.press_key(ESCAPE)
            # The recorder's choice, kept for the rounds by its restore token.
            warm_up = Path(folder, "warm-up")
            warm_up.mkdir()
            os.chown(warm_up, USER_ID, USER_ID)
            chooser = session.answer_chooser()
            record(env, warm_up, 1, command=[*USER, str(session.recorder)])
            session.wait_for_chooser(chooser)
        else:
            session.start_client(["/usr/bin/python3", *window], env=session.x_client_env())
            session.wait_for_windows(1)
        time.sleep(2)
        ours, peer = [], []
        # Both record the same pictures at the same time, each through a
        # portal session of its own, so that a busy moment of the machine or
        # of the client falls on both.
        for round in range(args.rounds):
            target = Path(folder, f"round{round}")
            target.mkdir()
            os.chown(target, USER_ID, USER_ID)
            machine = MachineLoad()
            if gnome:
                chooser = session.answer_chooser()
            gstreamer = GStreamerPeer(env, target, args.seconds)
            if gnome:
                # The peer's dialog first: two at once could not be told apart.
                session.wait_for_chooser(chooser)
            recording = record(env, target, args.seconds, command=[*USER, str(session.recorder)])
            peer_usage, peer_movie = gstreamer.finish()
            during = machine.report()
            ours.append(figures(recording.usage, recording.movie, args.seconds))
            peer.append(figures(peer_usage, peer_movie, args.seconds))
            print(f"round {round}: kavlin cpu {ours[-1][0]:.3f} s/s, {ours[-1][1]:.1f} distinct frames/s; "
                  f"gstreamer cpu {peer[-1][0]:.3f} s/s, {peer[-1][1]:.1f} distinct frames/s\n  {during}", flush=True)
        print(f"{args.desktop}: {args.rounds} rounds of {args.seconds:.0f} s at 1280x720, a client redrawing at up "
              "to 60 fps (medians):")
        for name, runs in (("kavlin", ours), ("gstreamer", peer)):
            print(medians_line(name, runs))
        print(ratios_line(ours, peer))


if __name__ == "__main__":
    main()
