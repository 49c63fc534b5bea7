#!/usr/bin/python3
"""Recordings of a headless Wayland session, kavlin-recorder against the
recorder people run on that desktop, on the same 1280x720 output while an X
client (through Xwayland) redraws it at up to 60 frames per second. The
session is sway with the wlroots portal, or with --desktop gnome gnome-shell
with the GNOME portal, whose dialog is answered through AT-SPI (the
recorder's choice is kept by its restore token after a first recording).

The peers (--peer):
- wf-recorder (sway): wlroots' screen copy and FFmpeg's libx264 at its
  default crf, with -t so that it encodes 4:2:0 (without it, it encodes
  4:4:4 whatever -x says).
- gnome, gnome-x264 (GNOME): GNOME's own recorder, the org.gnome.Shell.Screencast
  service of gnome-shell (the gjs process behind Ctrl+Alt+Shift+R), at 60
  frames per second, with its default pipeline (VP8 in WebM, a thread per
  processor it may run on) or with x264 ultrafast at our bit rate.
- gstreamer (either): gst-launch-1.0 with pipewiresrc and x264enc ultrafast
  at our bit rate, 4:2:0, on a portal session of its own (its stream's
  descriptor and node id are got from the portal over D-Bus).

Each round records three times: ours alone, the peer alone, and both side
by side from the same pictures. Reports, for each, CPU seconds per second of
movie, distinct frames per second of movie (from the decoded movie) and peak
memory, the ratios against the goal (ours at most 0.6 of the peer's CPU with
at least as many distinct frames), medians of the rounds, and the load of
the machine during each side-by-side recording.

    bench/wayland/bench_wayland_recording.py [--seconds 10] [--rounds 3] [--desktop sway|gnome] [--peer NAME]

On a machine with more cores than the two this is measured for, `taskset -c
A,B` before it keeps the session, the client and both recorders on two
cores: the peers that start a thread per processor then start two.
"""
import argparse
import json
import os
import re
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
from measure import distinct_frames, median, movie_seconds, record, wait_rusage  # noqa: E402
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
SCREENCAST = "org.gnome.Shell.Screencast"
SCREENCAST_PATH = "/org/gnome/Shell/Screencast"
# What GNOME's recorder is given besides its default pipeline: the same
# encoder and bit rate as the GStreamer peer.
GNOME_X264 = (f"videoconvert ! queue ! x264enc speed-preset={PRESET} bitrate={KILOBITS_PER_SECOND} ! queue ! "
              "mp4mux")

# The goal: our CPU at most this share of the peer's, with at least as many
# distinct frames.
CPU_SHARE = 0.6
FRAMES_SHARE = 1.0

PEERS = {"sway": ("wf-recorder", "gstreamer"), "gnome": ("gnome", "gnome-x264", "gstreamer")}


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
             "!", "video/x-raw,format=I420", "!", "x264enc", f"speed-preset={PRESET}", f"bitrate={KILOBITS_PER_SECOND}", "!", "mp4mux", "!",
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
    """The GStreamer peer's recording, from its start for `seconds`. The
    portal answers only the session's user, so this script asks it as that
    user, and measures gst-launch-1.0 alone."""

    def __init__(self, session, folder, seconds):
        self.movie = Path(folder) / "gstreamer.mp4"
        self.seconds = seconds
        self.chooser = session.answer_chooser() if isinstance(session, GnomeSession) else None
        self.process = subprocess.Popen([*USER, "/usr/bin/python3", __file__, "--gstreamer-peer", str(self.movie),
                                         "--seconds", str(seconds)], env=session.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        if self.chooser:
            # The peer's dialog first: two at once could not be told apart.
            session.wait_for_chooser(self.chooser)

    def finish(self):
        """Its CPU seconds, peak KiB and its movie."""
        out, err = self.process.communicate(timeout=self.seconds + 120)
        assert self.process.returncode == 0, f"the GStreamer peer failed: {err}"
        measured = json.loads(out)
        return measured["cpu"], measured["maxrss"], self.movie


class WfRecorderPeer:
    """wf-recorder, as the session's user, until finish() interrupts it
    `seconds` after its start."""

    def __init__(self, session, folder, seconds):
        self.movie = Path(folder) / "wf-recorder.mp4"
        self.started = time.monotonic()
        self.seconds = seconds
        self.process = subprocess.Popen([*USER, "wf-recorder", "-t", "-c", "libx264", "-f", str(self.movie)],
                                        env=session.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)

    def finish(self):
        time.sleep(max(0.0, self.started + self.seconds - time.monotonic()))
        self.process.send_signal(signal.SIGINT)
        usage = wait_rusage(self.process)
        err = self.process.stderr.read().decode(errors="replace")
        assert self.process.returncode == 0, f"wf-recorder exited {self.process.returncode}: {err[-2000:]}"
        return usage.ru_utime + usage.ru_stime, usage.ru_maxrss, self.movie


class GnomeRecorderPeer:
    """GNOME's recorder: its service, started here as the session's user (so
    that it runs on this script's cores, and its figures are its own), asked
    on its own bus name to record the screen at 60 frames per second (its
    default is 30) until finish() stops it `seconds` after its start (the
    shell exports no /org/gnome/Shell/Screencast of its own in this session,
    whose bus starts no service on demand). The pipeline runs in the
    service's process: its CPU and peak memory are read from /proc, from the
    start of the recording to its end."""

    def __init__(self, session, folder, seconds, pipeline):
        self.movie = Path(folder) / ("gnome.mp4" if pipeline else "gnome.webm")
        self.seconds = seconds
        self.service = subprocess.Popen([*USER, "gjs", "/usr/share/gnome-shell/org.gnome.Shell.Screencast"],
                                        env=session.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            session.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        deadline = time.monotonic() + 30
        while not self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", GLib.Variant("(s)", (SCREENCAST,)), None,
                                     Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]:
            if self.service.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"GNOME's recorder service is not on the bus: {self.stop_service()}")
            time.sleep(0.05)
        options = {"framerate": GLib.Variant("i", 60), "draw-cursor": GLib.Variant("b", True)}
        if pipeline:
            options["pipeline"] = GLib.Variant("s", pipeline)
        self.cpu = self.cpu_seconds()
        self.started = time.monotonic()
        success, used = self.call("Screencast", GLib.Variant("(sa{sv})", (str(self.movie), options)))
        if not success:
            raise AssertionError(f"GNOME's recorder did not start: {self.stop_service()}")
        self.movie = Path(used)

    def call(self, method, parameters):
        return self.bus.call_sync(SCREENCAST, SCREENCAST_PATH, SCREENCAST, method, parameters, None,
                                  Gio.DBusCallFlags.NONE, 30000, None).unpack()

    def cpu_seconds(self):
        fields = Path(f"/proc/{self.service.pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop_service(self):
        if self.service.poll() is None:
            self.service.terminate()
        self.service.wait(timeout=10)
        self.bus.close_sync(None)
        return self.service.stderr.read().decode(errors="replace")[-2000:]

    def finish(self):
        time.sleep(max(0.0, self.started + self.seconds - time.monotonic()))
        stopped = self.call("StopScreencast", None)[0]
        # The movie is whole once the pipeline has seen its end: the service
        # then goes idle.
        deadline = time.monotonic() + 30
        while True:
            before = self.cpu_seconds()
            time.sleep(0.5)
            if self.cpu_seconds() - before < 0.01 or time.monotonic() > deadline:
                break
        cpu = self.cpu_seconds() - self.cpu
        peak = int(re.search(r"VmHWM:\s+(\d+)", Path(f"/proc/{self.service.pid}/status").read_text()).group(1))
        err = self.stop_service()
        assert stopped and self.movie.exists(), f"GNOME's recorder left no movie: {err}"
        return cpu, peak, self.movie


def start_peer(name, session, folder, seconds):
    if name == "wf-recorder":
        return WfRecorderPeer(session, folder, seconds)
    if name == "gstreamer":
        return GStreamerPeer(session, folder, seconds)
    return GnomeRecorderPeer(session, folder, seconds, GNOME_X264 if name == "gnome-x264" else None)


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

    def report(self, cores):
        elapsed = time.monotonic() - self.started
        by_name = {}
        for key, seconds in self.process_seconds().items():
            by_name[key[1]] = by_name.get(key[1], 0) + seconds - self.processes.get(key, 0)
        busiest = sorted(by_name.items(), key=lambda item: -item[1])[:5]
        return (f"machine {(self.busy_seconds() - self.busy) / elapsed:.2f} cores busy (this run has {cores}); "
                "busiest: "
                + ", ".join(f"{name} {seconds / elapsed:.2f}" for name, seconds in busiest))


def figures(cpu, peak_kib, movie):
    """CPU seconds and distinct frames per second of the movie, peak MiB:
    each side is divided by its own movie's length, so that one that ran a
    little longer counts neither more frames nor less CPU per second."""
    length = movie_seconds(movie)
    return cpu / length, distinct_frames(movie) / length, peak_kib / 1024


def pixel_format(movie):
    """The movie's codec and pixel format, e.g. "h264 yuv420p"."""
    return subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "stream=codec_name,pix_fmt", "-of", "csv=p=0:s=\\ ", str(movie)],
                          check=True, capture_output=True, text=True).stdout.strip()


def side(name, run):
    return f"{name} cpu {run[0]:5.3f} s/s  frames {run[1]:5.1f}/s  memory {run[2]:6.1f} MiB"


def ratios(ours, peer):
    missed = []
    if ours[0] > CPU_SHARE * peer[0]:
        missed.append("cpu")
    if ours[1] < FRAMES_SHARE * peer[1]:
        missed.append("frames")
    return (f"ratios cpu {ours[0] / peer[0]:.2f} frames {ours[1] / max(peer[1], 1e-9):.3f} "
            f"memory {ours[2] / peer[2]:.2f}   " + ("goal met" if not missed else "goal missed: " + ", ".join(missed)))


def ours_alone(session, target, seconds):
    recording = record(session.env, target, seconds, command=[*USER, str(session.recorder)])
    return figures(recording.usage.ru_utime + recording.usage.ru_stime, recording.usage.ru_maxrss, recording.movie)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--desktop", choices=("sway", "gnome"), default="sway")
    parser.add_argument("--peer", choices=sorted({p for peers in PEERS.values() for p in peers}))
    parser.add_argument("--gstreamer-peer", metavar="MOVIE", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.gstreamer_peer:
        gstreamer_peer(args.seconds, args.gstreamer_peer)
        return
    peer_name = args.peer or PEERS[args.desktop][0]
    if peer_name not in PEERS[args.desktop]:
        parser.error(f"--peer {peer_name} is for --desktop {' or '.join(d for d in PEERS if peer_name in PEERS[d])}")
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
        runs = {"ours alone": [], "peer alone": [], "ours beside": [], "peer beside": []}
        print(f"{args.desktop}, {peer_name}: {args.rounds} rounds of {args.seconds:.0f} s at 1280x720, a client "
              f"redrawing at up to 60 fps; {os.sched_getaffinity(0).__len__()} cores", flush=True)
        for round in range(args.rounds):
            target = Path(folder, f"round{round}")
            for part in ("ours", "peer", "both"):
                (target / part).mkdir(parents=True)
                os.chown(target / part, USER_ID, USER_ID)
            runs["ours alone"].append(ours_alone(session, target / "ours", args.seconds))
            peer = start_peer(peer_name, session, target / "peer", args.seconds)
            runs["peer alone"].append(figures(*peer.finish()))
            # Side by side, each through a capture of its own, so that a busy
            # moment of the machine or of the client falls on both.
            machine = MachineLoad()
            peer = start_peer(peer_name, session, target / "both", args.seconds)
            runs["ours beside"].append(ours_alone(session, target / "both", args.seconds))
            _, _, peer_movie = finished = peer.finish()
            runs["peer beside"].append(figures(*finished))
            during = machine.report(len(os.sched_getaffinity(0)))
            print(f"round {round}:\n  alone:   {side('kavlin', runs['ours alone'][-1])} | "
                  f"{side(peer_name, runs['peer alone'][-1])} | {ratios(runs['ours alone'][-1], runs['peer alone'][-1])}"
                  f"\n  beside:  {side('kavlin', runs['ours beside'][-1])} | {side(peer_name, runs['peer beside'][-1])}"
                  f" | {ratios(runs['ours beside'][-1], runs['peer beside'][-1])}\n  {peer_name}'s movie: "
                  f"{pixel_format(peer_movie)}; {during}", flush=True)
        medians = {key: tuple(median([r[i] for r in values]) for i in range(3)) for key, values in runs.items()}
        print("medians:")
        for how in ("alone", "beside"):
            ours, peer = medians[f"ours {how}"], medians[f"peer {how}"]
            print(f"  {how + ':':8s} {side('kavlin', ours)} | {side(peer_name, peer)} | {ratios(ours, peer)}")


if __name__ == "__main__":
    main()
