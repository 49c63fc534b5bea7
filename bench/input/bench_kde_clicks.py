#!/usr/bin/python3
"""The presses that this project's KWin effect tells a watcher, on the
headless KDE Plasma session of the tests: presses and releases sent through
KWin's fake input, each once KWin handled the one before, and clicks whose
press and release go to KWin in one message.

Reports how many Button signals reached the watcher of all sent, how long
after its sending each signal's time lies and each signal arrived, and
kwin_wayland's CPU (share of one core) while idle and while the pointer
moves about 116 times a second, with and without a watcher, in alternating
rounds.

    bench/input/bench_kde_clicks.py [--clicks 60] [--seconds 8] [--rounds 3]
"""
import argparse
import os
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/support"))
from clicks_bus import INTERFACE, ClicksClient, dispatch_arrived, wait_until  # noqa: E402
from kde_session import LEFT_BUTTON, KdeSession, KWinPointer  # noqa: E402

MOVES_PER_SECOND = 116


def now_us():
    return time.monotonic_ns() // 1000


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_share(pid, seconds, work=None):
    before, began = cpu_seconds(pid), time.monotonic()
    while time.monotonic() < began + seconds:
        if work:
            work()
        else:
            time.sleep(0.1)
    return (cpu_seconds(pid) - before) / (time.monotonic() - began)


def summary(values):
    return f"median {statistics.median(values) / 1000:.3f}, {min(values) / 1000:.3f} to {max(values) / 1000:.3f} ms"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clicks", type=int, default=60, help="clicks of each kind")
    parser.add_argument("--seconds", type=float, default=8, help="length of each CPU measurement")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of the CPU measurements")
    options = parser.parse_args()

    with KdeSession() as session:
        kwin = int((session.dir / "kwin.pid").read_text())
        pointer = KWinPointer(session.dir, session.env)
        watcher = ClicksClient(session.env["DBUS_SESSION_BUS_ADDRESS"])
        # Taken as GDBus reads each signal off the socket, on its own thread.
        arrivals = []

        def arrival(connection, message, incoming):
            if incoming and message.get_interface() == INTERFACE and message.get_member() == "Button":
                arrivals.append(now_us())
            return message
        watcher.connection.add_filter(arrival)
        watcher.watch()

        sent = []
        for i in range(options.clicks):
            pointer.move_to(100 + 10 * i, 300)
            sent += [pointer.press(LEFT_BUTTON)[0], pointer.release(LEFT_BUTTON)[0]]
        for i in range(options.clicks):
            pointer.move_to(100 + 10 * i, 400)
            moment = pointer.click_at_once(LEFT_BUTTON)[0]
            sent += [moment, moment]
        wait_until(lambda: len(watcher.buttons) >= len(sent), f"{len(sent)} Button signals", timeout=30)
        dispatch_arrived()
        stamped = [button[4] - moment for button, moment in zip(watcher.buttons, sent)]
        arrived = [arrival - moment for arrival, moment in zip(arrivals, sent)]
        print(f"Button signals: {len(watcher.buttons)} of {len(sent)} sent; their time after the sending: "
              f"{summary(stamped)}; their arrival at the watcher after the sending: {summary(arrived)}")
        watcher.unwatch()

        step = [0]

        def moving():
            step[0] += 1
            pointer.move_to(200 + step[0] % 800, 200 + step[0] % 300)
            time.sleep(1 / MOVES_PER_SECOND)

        shares = {"idle unwatched": [], "idle watched": [], "moving unwatched": [], "moving watched": []}
        for _ in range(options.rounds):
            for watched in (False, True):
                if watched:
                    watcher.watch()
                state = "watched" if watched else "unwatched"
                shares[f"idle {state}"].append(cpu_share(kwin, options.seconds))
                shares[f"moving {state}"].append(cpu_share(kwin, options.seconds, moving))
                if watched:
                    watcher.unwatch()
        print("kwin_wayland CPU, share of a core (medians of the rounds): " + "; ".join(
            f"{name} {statistics.median(values):.3f}" for name, values in shares.items())
            + f"; load {os.getloadavg()[0]:.1f}")
        watcher.close()
        pointer.close()


if __name__ == "__main__":
    main()
