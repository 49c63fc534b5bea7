#!/usr/bin/python3
"""The presses that this project's GNOME Shell extension tells a recorder, on
the headless GNOME session of the tests with a maximised native GTK 4
window: clicks sent through mutter's RemoteDesktop with 0, 5, 20 and 100 ms
between press and release, and presses sent back to back.

Reports how many presses and releases reached the events file of a
kavlin-recorder recording of every one sent, how long after its sending
each Button signal's time and each event's `t` lie, and gnome-shell's CPU
(share of one core) while idle and while the pointer moves about 116 times a
second, with and without a watcher of the extension.

    bench/input/bench_gnome_clicks.py [--clicks 15] [--seconds 10]
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/support"))
sys.path.insert(0, str(ROOT / "tests/e2e"))
from gnome_session import CLICKS, ESCAPE, USER, USER_ID, GnomeSession, RemoteDesktop  # noqa: E402
from kavlin import RecorderProcess, recorder_configuration  # noqa: E402
from test_gnome_clicks import CLICK_WINDOW, LineReader  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402

LEFT = 0x110
GAPS_MS = (0, 5, 20, 100)


def shell_cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_share(pid, seconds, work=None):
    # What the shell still had to do for the last measurement is not this
    # one's.
    time.sleep(2)
    before, began = shell_cpu_seconds(pid), time.monotonic()
    end = began + seconds
    while time.monotonic() < end:
        if work:
            work()
        else:
            time.sleep(0.1)
    return (shell_cpu_seconds(pid) - before) / (time.monotonic() - began)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clicks", type=int, default=15, help="clicks of each gap")
    parser.add_argument("--seconds", type=int, default=10, help="length of each CPU measurement")
    options = parser.parse_args()

    with GnomeSession() as session:
        window = subprocess.Popen([*USER, "/usr/bin/python3", "-c", CLICK_WINDOW],
                                  env=dict(session.env, GDK_BACKEND="wayland"), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        session.clients.append(window)
        LineReader(window.stdout).wait_for(lambda line: "shown" in line, 60, "the window was not shown")
        pointer = RemoteDesktop(session)
        pointer.press_key(ESCAPE)
        shell = int((session.dir / "gnome-shell.pid").read_text())

        # The Button signals' own times, seen by a watcher of this script.
        bus = Gio.DBusConnection.new_for_address_sync(
            session.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        times = []
        bus.signal_subscribe(None, CLICKS["Interface"], CLICKS["Button"], CLICKS["ObjectPath"], None, 0,
                             lambda *args: times.append(args[5].unpack()[4]))
        bus.call_sync(CLICKS["BusName"], CLICKS["ObjectPath"], CLICKS["Interface"], CLICKS["Watch"], None,
                      GLib.VariantType("(u)"), 0, 5000, None)
        context = GLib.MainContext.default()

        def button_times(count):
            deadline = time.monotonic() + 5
            while len(times) < count and time.monotonic() < deadline:
                context.iteration(False)
                time.sleep(0.01)
            return list(times)

        folder = Path(tempfile.mkdtemp(prefix="kavlin-bench-clicks."))
        os.chown(folder, USER_ID, USER_ID)
        chooser = session.answer_chooser()
        recorder = RecorderProcess(recorder_configuration(folder, captureInput=True), env=session.env,
                                   command=[*USER, str(session.recorder)])
        recorder.wait_for("recordingPrepared", timeout=90)
        session.wait_for_chooser(chooser)
        signalled = time.monotonic()
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        resumed = time.monotonic()
        pointer.move_to(640, 400)
        time.sleep(0.3)
        sent = []
        for gap in GAPS_MS:
            for _ in range(options.clicks):
                sent.append(time.monotonic())
                pointer.button(LEFT, True)
                if gap:
                    time.sleep(gap / 1000)
                sent.append(time.monotonic())
                pointer.button(LEFT, False)
                time.sleep(0.05)
        time.sleep(0.5)
        recorder.signal(signal.SIGINT)
        code, err = recorder.finish(timeout=60)
        events = json.loads((folder / "events.json").read_text())["events"] if code == 0 else []
        print(f"presses and releases: {len(events)} recorded of {len(sent)} sent (exit {code})")
        if len(events) == len(sent):
            # The recording's time zero lies between the resume's signal and
            # its line: each event's lateness is bounded on both sides.
            late = [(e["t"] - (s - resumed) * 1000, e["t"] - (s - signalled) * 1000) for e, s in zip(events, sent)]
            spread = [e["t"] - (s - sent[0]) * 1000 - events[0]["t"] for e, s in zip(events, sent)]
            told = [t / 1000 - m * 1000 for t, m in zip(button_times(len(sent)), sent)]
            late_told = sum(1 for delay in told if delay > 1000 / 60)
            print(f"Button signals during the recording: {len(told)}; the moment mutter handled each press after "
                  f"its sending: median {statistics.median(told):.2f} ms, {min(told):.2f} to {max(told):.2f} ms, "
                  f"{late_told} later than a frame")
            # What the recorder adds: each event's place on the timeline
            # against the moment the extension told, both from the first's.
            added = [t - (d - told[0]) for t, d in zip(spread, told)]
            print(f"event t against the extension's moment: {min(added):.2f} to {max(added):.2f} ms")
            print(f"event t after its sending: between {statistics.median(a for a, _ in late):.1f} and "
                  f"{statistics.median(b for _, b in late):.1f} ms (medians; the resume line came "
                  f"{1000 * (resumed - signalled):.1f} ms after its signal); measured from the first press's: "
                  f"{min(spread):.1f} to {max(spread):.1f} ms")

        bus.call_sync(CLICKS["BusName"], CLICKS["ObjectPath"], CLICKS["Interface"], CLICKS["Unwatch"], None, None, 0, 5000,
                      None)
        del times[:]
        idle_unwatched = cpu_share(shell, options.seconds)

        def moving():
            for x in range(200, 1000, 8):
                pointer.move_to(x, 400)
                time.sleep(1 / 116)
        moving_unwatched = cpu_share(shell, options.seconds, moving)
        bus.call_sync(CLICKS["BusName"], CLICKS["ObjectPath"], CLICKS["Interface"], CLICKS["Watch"], None,
                      GLib.VariantType("(u)"), 0, 5000, None)
        idle_watched = cpu_share(shell, options.seconds)
        moving_watched = cpu_share(shell, options.seconds, moving)
        moments = []
        for _ in range(options.clicks):
            for pressed in (True, False):
                moments.append(time.monotonic())
                pointer.button(LEFT, pressed)
            time.sleep(0.05)
        delays = [t / 1000 - m * 1000 for t, m in zip(button_times(len(moments)), moments)]
        print(f"Button signals: {len(times)} of {len(moments)}; their time after the sending: "
              f"{min(delays):.2f} to {max(delays):.2f} ms (median {statistics.median(delays):.2f}; "
              "the event's time is in whole milliseconds)")
        print(f"gnome-shell CPU, share of a core: idle {idle_unwatched:.3f} unwatched, {idle_watched:.3f} watched; "
              f"pointer moving {moving_unwatched:.3f} unwatched, {moving_watched:.3f} watched; "
              f"load {os.getloadavg()[0]:.1f}")
        bus.close_sync(None)
        pointer.close()


if __name__ == "__main__":
    main()
