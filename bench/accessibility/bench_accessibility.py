#!/usr/bin/python3
"""kavlin-accessibility with 30 windows open on a private display, whole
processes from start to exit:

- `--windows` side by side with `xdotool search --onlyvisible --name ''`
  (and `wmctrl -l` when it is installed and a window manager runs), run in
  alternation so that both see the same machine load;
- a point request on a GTK button and a focus request on a GTK entry;
- programs from Debian packages: a point on an open GTK menu (gtk3-demo),
  the focus in Qt's line edits example (no Collection interface: a walk) and
  a point on its open combo list;
- a stopped (frozen) application: point and focus.

Targets: `--windows` no slower than its peer; point and focus under 100 ms
on a warm application; a frozen application answered within 2 s.

    bench/accessibility/bench_accessibility.py [--runs 50] [--build BUILD_DIR]
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/support"))

TARGET_MS = 100
FROZEN_TARGET_MS = 2000


def wall_ms(command, env):
    start = time.perf_counter()
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    elapsed = (time.perf_counter() - start) * 1000
    if result.returncode != 0:
        raise RuntimeError(f"{command} failed: {result.stdout!r}")
    return elapsed, result.stdout


def summary(times):
    ordered = sorted(times)
    p90 = ordered[int(0.9 * (len(ordered) - 1))]
    return {"min": ordered[0], "median": statistics.median(ordered), "p90": p90, "max": ordered[-1]}


def show(name, times):
    s = summary(times)
    print(f"  {name:<44} min {s['min']:6.1f}   median {s['median']:6.1f}   p90 {s['p90']:6.1f}   max {s['max']:6.1f} ms")
    return s


def real_applications(program, env, runs):
    """Point and focus times in programs from Debian packages, warm: each
    is asked once before it is timed."""
    from screen_elements import QT_EXAMPLES, center, click, inside, wait_for_element, wait_for_popup, wait_for_window

    def timed(args):
        wall_ms([program, *map(str, args)], env)
        return [wall_ms([program, *map(str, args)], env)[0] for _ in range(runs)]

    times = {}
    qt_env = {**env, "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
    for command, application_env in ((["gtk3-demo", "--run=menus"], env),
                                     ([str(QT_EXAMPLES / "lineedits/lineedits")], qt_env)):
        process = subprocess.Popen(command, env=application_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if command[0] == "gtk3-demo":
                wait_for_window(env, "Menus")
                click(env, *center(wait_for_element(env, "gtk3-demo", "menu", "foo")))
                popup = wait_for_popup(env)
                item = wait_for_element(env, "gtk3-demo", "menu", "item  3 - 2", lambda box: inside(box, popup))
                times["X Y on an open GTK menu (gtk3-demo)"] = timed(center(item))
            else:
                wait_for_window(env, "Line Edits")
                echo = wait_for_element(env, "lineedits", "text", "Echo")
                click(env, *center(echo))
                times["--focus in Qt (lineedits, walked)"] = timed(["--focus"])
                click(env, *center(wait_for_element(env, "lineedits", "combo box", "Normal")))
                popup = wait_for_popup(env)
                times["X Y on an open Qt combo list"] = timed([popup["x"] + popup["width"] // 2,
                                                               popup["y"] + popup["height"] // 2])
        finally:
            process.kill()
            process.wait()
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--build", default=os.environ.get("KAVLIN_BUILD_DIR", str(ROOT / "build")))
    args = parser.parse_args()
    os.environ["KAVLIN_BUILD_DIR"] = args.build

    from gtk_test_app import Application
    from kavlin import Services, binary
    program = binary("kavlin-accessibility")

    with Services() as services, Application(services.env, extra_windows=28) as app:
        env = services.env
        listed = json.loads(subprocess.run([program, "--windows"], env=env, capture_output=True).stdout)
        print(f"windows open: {len(app.layout['windows'])}; listed by --windows: {len(listed['windows'])}")

        peers = {"xdotool search --onlyvisible --name ''": ["xdotool", "search", "--onlyvisible", "--name", ""]}
        if shutil.which("wmctrl"):
            peers["wmctrl -l"] = ["wmctrl", "-l"]
        else:
            print("wmctrl is not installed (and needs a window manager): xdotool is the peer")

        # Warm both up once, then alternate.
        times = {"kavlin-accessibility --windows": []}
        times.update({name: [] for name in peers})
        for command in [[program, "--windows"], *peers.values()]:
            wall_ms(command, env)
        for _ in range(args.runs):
            times["kavlin-accessibility --windows"].append(wall_ms([program, "--windows"], env)[0])
            for name, command in peers.items():
                times[name].append(wall_ms(command, env)[0])

        x, y = app.center("save")
        app.command({"focus": "entry"})
        point = [wall_ms([program, str(x), str(y)], env)[0] for _ in range(args.runs)]
        focus = [wall_ms([program, "--focus"], env)[0] for _ in range(args.runs)]
        print(f"point answer: {wall_ms([program, str(x), str(y)], env)[1].decode().strip()}")
        print(f"focus answer: {wall_ms([program, '--focus'], env)[1].decode().strip()[:100]}...")

        from screen_elements import wait_for_element
        background = subprocess.Popen(["zenity", "--info", "--title", "Stopped", "--text", "Stopped"], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for_element(env, "zenity", "push button", "OK")
            app.command({"focus": "entry"})
            os.kill(background.pid, signal.SIGSTOP)
            focus_beside_stopped = [wall_ms([program, "--focus"], env)[0] for _ in range(max(3, args.runs // 5))]
        finally:
            background.kill()
            background.wait()

        os.kill(app.pid, signal.SIGSTOP)
        try:
            frozen = [wall_ms(command, env)[0] for _ in range(3)
                      for command in ([program, str(x), str(y)], [program, "--focus"])]
        finally:
            os.kill(app.pid, signal.SIGCONT)

    with Services() as services:
        real = real_applications(program, services.env, args.runs)

    print(f"\n{args.runs} runs each, whole process from start to exit (load average {os.getloadavg()[0]:.2f}):")
    ours = show("kavlin-accessibility --windows", times["kavlin-accessibility --windows"])
    peer_medians = [show(name, times[name])["median"] for name in peers]
    point_s = show("kavlin-accessibility X Y (GTK button)", point)
    focus_s = show("kavlin-accessibility --focus (GTK entry)", focus)
    beside_s = show("--focus, another application stopped", focus_beside_stopped)
    real_s = {name: show(name, times) for name, times in real.items()}
    frozen_s = show("point and focus, application stopped", frozen)

    verdicts = [
        ("--windows no slower than its peer", ours["median"] <= min(peer_medians)),
        (f"point request p90 under {TARGET_MS} ms", point_s["p90"] < TARGET_MS),
        (f"focus request p90 under {TARGET_MS} ms", focus_s["p90"] < TARGET_MS),
        *((f"{name}: median under {TARGET_MS} ms", s["median"] < TARGET_MS) for name, s in real_s.items()),
        (f"stopped application answered within {FROZEN_TARGET_MS} ms", frozen_s["max"] < FROZEN_TARGET_MS),
        (f"focus beside a stopped application within {FROZEN_TARGET_MS} ms", beside_s["max"] < FROZEN_TARGET_MS),
    ]
    print()
    for what, met in verdicts:
        print(f"  {'met ' if met else 'MISSED'}  {what}")
    return 0 if all(met for _, met in verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
