#!/usr/bin/python3
"""kavlin-screenrec against kavlin-recorder: whole 1920x1080 recordings at 60
fps of the same moving screen, one after the other in alternating rounds on
one private display, in one run.

Reports CPU seconds per recorded second, distinct frames per second and peak
memory of each, and the ratio of the two CPU figures per round.

    bench/screenrec/bench_screenrec.py [--seconds 10] [--rounds 3]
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

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/support"))
from kavlin import MovingWindow, Services, binary, recorder_configuration  # noqa: E402


def distinct_frames(movie):
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", str(movie), "-map", "0:v", "-fps_mode", "passthrough",
                          "-enc_time_base", "-1", "-f", "framemd5", "-"],
                         check=True, capture_output=True, text=True).stdout
    hashes = [line.split(",")[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]
    return sum(1 for i, h in enumerate(hashes) if i == 0 or h != hashes[i - 1])


def wait_rusage(process):
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return usage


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


def run_recorder(env, folder, seconds):
    configuration = recorder_configuration(folder, frameRate=60)
    process = subprocess.Popen([binary("kavlin-recorder"), "record"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env)
    process.stdin.write(json.dumps(configuration).encode())
    process.stdin.close()
    prepared = json.loads(process.stdout.readline())
    assert prepared["type"] == "recordingPrepared", prepared
    process.send_signal(signal.SIGCONT)
    time.sleep(seconds)
    process.send_signal(signal.SIGINT)
    usage = wait_rusage(process)
    assert process.returncode == 0, process.stderr.read()
    return usage, Path(configuration["outputFile"])


def figures(usage, movie, seconds):
    return ((usage.ru_utime + usage.ru_stime) / seconds, distinct_frames(movie) / seconds, usage.ru_maxrss / 1024)


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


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
            usage, movie = run_recorder(env, target, args.seconds)
            runs["recorder"].append(figures(usage, movie, args.seconds))
        window.close()
        print(f"moving screen, {args.rounds} rounds of {args.seconds:.0f} s at 1920x1080, up to 60 fps (medians):")
        for name, results in runs.items():
            print(f"  {name:10s} cpu {median([r[0] for r in results]):5.3f} s/s   distinct frames "
                  f"{median([r[1] for r in results]):5.1f}/s   peak memory {median([r[2] for r in results]):6.1f} MiB")
        ratios = [s[0] / r[0] for s, r in zip(runs["screenrec"], runs["recorder"])]
        print(f"  cpu screenrec / recorder per round {', '.join(f'{r:.2f}' for r in ratios)}")


if __name__ == "__main__":
    main()
