#!/usr/bin/python3
"""kavlin-screenrec against kavlin-recorder: whole 1920x1080 recordings at 60
fps of the same moving screen, one after the other in alternating rounds on
one private display, in one run.

Reports CPU seconds per recorded second, distinct frames per second, CPU per
distinct frame and peak memory of each, and the ratios of the CPU figures per
round.

    bench/screenrec/bench_screenrec.py [--seconds 10] [--rounds 3]
"""
import argparse
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/support"))
sys.path.insert(0, str(ROOT / "bench"))
from kavlin import MovingWindow, Services, binary  # noqa: E402
from measure import figures, median, record, wait_rusage  # noqa: E402


def run_screenrec(env, folder, seconds):
    movie = Path(folder) / "screenrec.mov"
    process = subprocess.Popen([binary("kavlin-screenrec"), str(movie)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env)
    assert process.stdout.readline() == b"READY\n", process.stderr.read()
    time.sleep(seconds)
    process.send_signal(signal.SIGINT)
    usage = wait_rusage(process)
    assert process.returncode == 0, process.stderr.read()
    return usage, movie


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    with Services() as services, tempfile.TemporaryDirectory() as folder:
        env = services.env
        window = MovingWindow(env, geometry="1920x1080+0+0")
        time.sleep(1)
        runs = {"screenrec": [], "recorder": []}
        # Alternating rounds, so that a busy moment of the machine does not
        # fall on one side only.
        for round in range(args.rounds):
            target = Path(folder, f"round{round}")
            target.mkdir()
            usage, movie = run_screenrec(env, target, args.seconds)
            runs["screenrec"].append(figures(usage, movie, args.seconds))
            usage, movie, _, _ = record(env, target, args.seconds)
            runs["recorder"].append(figures(usage, movie, args.seconds))
        window.close()
        print(f"moving screen, {args.rounds} rounds of {args.seconds:.0f} s at 1920x1080, up to 60 fps (medians):")
        for name, results in runs.items():
            print(f"  {name:10s} cpu {median([r[0] for r in results]):5.3f} s/s   distinct frames "
                  f"{median([r[1] for r in results]):5.1f}/s   cpu per distinct frame "
                  f"{median([r[0] / max(r[1], 1e-9) * 1000 for r in results]):5.2f} ms   peak memory "
                  f"{median([r[2] for r in results]):6.1f} MiB")
        # On a busy machine the two may get different numbers of distinct
        # pictures to encode: compare the cost per picture too.
        ratios = [s[0] / r[0] for s, r in zip(runs["screenrec"], runs["recorder"])]
        per_frame = [(s[0] / max(s[1], 1e-9)) / (r[0] / max(r[1], 1e-9))
                     for s, r in zip(runs["screenrec"], runs["recorder"])]
        print(f"  cpu screenrec / recorder per round {', '.join(f'{r:.2f}' for r in ratios)}   per distinct "
              f"frame {', '.join(f'{r:.2f}' for r in per_frame)}")


if __name__ == "__main__":
    main()
