#!/usr/bin/python3
"""What the microphone costs, side by side in one run on a private display and
sound server:

- whole 1920x1080 recordings at 60 fps of a moving and of a still screen, with
  and without the microphone track (alternating rounds); the difference of
  their CPU seconds per recorded second is the microphone path's share of one
  core;
- kavlin-devices against `pactl list sources short`: wall time from process
  start to exit, median of 30 runs each, alternating.

    bench/microphone/bench_microphone.py [--seconds 8] [--rounds 5] [--runs 30]
"""
import argparse
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/support"))
sys.path.insert(0, str(ROOT / "bench"))
from kavlin import MovingWindow, Services, binary  # noqa: E402
from measure import median, record  # noqa: E402


def recording_cpu(env, folder, seconds, microphone):
    """CPU seconds per recorded second of one recording."""
    usage = record(env, folder, seconds, microphone=microphone).usage
    return (usage.ru_utime + usage.ru_stime) / seconds


def wall_time(command, env):
    started = time.monotonic()
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=8)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()
    with Services() as services, tempfile.TemporaryDirectory() as folder:
        env = services.env
        for content in ("moving", "still"):
            window = MovingWindow(env, geometry="1920x1080+0+0") if content == "moving" else None
            time.sleep(1)
            without, with_microphone = [], []
            for round in range(args.rounds):
                for microphone, results in ((False, without), (True, with_microphone)):
                    target = Path(folder, f"{content}{round}{microphone}")
                    target.mkdir()
                    results.append(recording_cpu(env, target, args.seconds, microphone))
            differences = [(w - o) * 100 for o, w in zip(without, with_microphone)]
            print(f"{content} screen, {args.rounds} rounds of {args.seconds:.0f} s at 1920x1080, up to 60 fps:")
            print(f"  without microphone cpu {median(without):5.3f} s/s   with microphone {median(with_microphone):5.3f}"
                  f" s/s   microphone share of one core: median {median(differences):+.2f} %, per round "
                  f"{', '.join(f'{d:+.1f}' for d in differences)}")
            if window:
                window.close()

        ours, peer = [], []
        for _ in range(args.runs):
            ours.append(wall_time([binary("kavlin-devices")], env))
            peer.append(wall_time(["pactl", "list", "sources", "short"], env))
        print(f"kavlin-devices {median(ours) * 1000:5.1f} ms   pactl list sources short {median(peer) * 1000:5.1f} ms "
              f"(median of {args.runs} runs, process start to exit)")


if __name__ == "__main__":
    main()
