#!/usr/bin/python3
"""Whole-screen recordings, kavlin-recorder against ffmpeg's x11grab with
libx264 ultrafast at the same bit rate, one after the other on the same
private display: 1920x1080 at 60 fps on a moving and on a still screen, and
3840x2160 at 30 fps on a moving screen.

Reports CPU seconds per recorded second, distinct frames per second and peak
memory of each, their ratios round by round against the goal (at most 0.65
of ffmpeg's CPU, at least 0.99 of its distinct frames, no more peak memory),
the time from process start to recordingPrepared, and the time from SIGINT
to exit after a long recording.

    bench/recorder/bench_recording.py [--seconds 10] [--rounds 3] [--long 60] [--only 1080p|4k]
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
from kavlin import MovingWindow, Services  # noqa: E402
from measure import figures, median, medians_line, ratios_line, record, wait_rusage  # noqa: E402

# Must match the preset the movie writer uses for x264.
PRESET = "ultrafast"

# The goal, per round: CPU at most this share of ffmpeg's, distinct frames at
# least this share, peak memory at most ffmpeg's.
CPU_SHARE = 0.65
FRAMES_SHARE = 0.99

# name, screen, frames per second, contents
CASES = [("1080p", "1920x1080", 60, ("moving", "still")), ("4k", "3840x2160", 30, ("moving",))]


def bit_rate(width, height):
    """The recorder's bit rate for a movie of this size."""
    return max(8000000, width * height * 4)


def run_ffmpeg(env, folder, seconds, size, rate):
    movie = Path(folder) / "ffmpeg.mov"
    width, height = (int(v) for v in size.split("x"))
    process = subprocess.Popen(["ffmpeg", "-v", "error", "-f", "x11grab", "-framerate", str(rate), "-video_size", size,
                                "-i", env["DISPLAY"], "-c:v", "libx264", "-preset", PRESET, "-pix_fmt", "yuv420p",
                                "-b:v", str(bit_rate(width, height)), "-t", str(seconds), "-y", str(movie)],
                               stdin=subprocess.DEVNULL, env=env)
    usage = wait_rusage(process)
    assert process.returncode == 0
    return usage, movie


def goal_line(ours, peer):
    """Whether every round met the goal, and which part did not."""
    misses = []
    for i, (o, p) in enumerate(zip(ours, peer)):
        if o[0] > CPU_SHARE * p[0]:
            misses.append(f"round {i + 1} cpu {o[0] / p[0]:.2f}")
        if o[1] < FRAMES_SHARE * p[1]:
            misses.append(f"round {i + 1} frames {o[1] / max(p[1], 1e-9):.3f}")
        if o[2] > p[2]:
            misses.append(f"round {i + 1} memory {o[2]:.0f} > {p[2]:.0f} MiB")
    return "  goal met in every round" if not misses else "  goal missed: " + ", ".join(misses)


def compare(env, folder, name, size, rate, content, args):
    window = MovingWindow(env, geometry=f"{size}+0+0") if content == "moving" else None
    time.sleep(1)
    ours, peer, prepared = [], [], []
    # Alternating rounds, so that a busy moment of the machine does not fall
    # on one side only.
    for round in range(args.rounds):
        target = Path(folder, f"{name}-{content}{round}")
        target.mkdir()
        usage, movie, prepared_after, _ = record(env, target, args.seconds, frameRate=rate)
        ours.append(figures(usage, movie, args.seconds))
        prepared.append(prepared_after)
        usage, movie = run_ffmpeg(env, target, args.seconds, size, rate)
        peer.append(figures(usage, movie, args.seconds))
    print(f"{content} screen, {args.rounds} rounds of {args.seconds:.0f} s at {size}, up to {rate} fps (medians):")
    for side, runs in (("kavlin", ours), ("ffmpeg", peer)):
        print(medians_line(side, runs))
    print(f"{ratios_line(ours, peer)}   start to recordingPrepared {median(prepared) * 1000:.0f} ms")
    if content == "moving":
        print(goal_line(ours, peer))
    if window:
        window.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--long", type=float, default=60)
    parser.add_argument("--only", choices=[case[0] for case in CASES])
    args = parser.parse_args()
    for name, size, rate, contents in CASES:
        if args.only and args.only != name:
            continue
        with Services(screen=size) as services, tempfile.TemporaryDirectory() as folder:
            for content in contents:
                compare(services.env, folder, name, size, rate, content, args)
            if name == "1080p" and args.long > 0:
                window = MovingWindow(services.env, geometry=f"{size}+0+0")
                Path(folder, "long").mkdir()
                _, _, _, exit_after = record(services.env, Path(folder) / "long", args.long, frameRate=rate)
                window.close()
                print(f"SIGINT to exit after a {args.long:.0f} s moving recording: {exit_after * 1000:.0f} ms")


if __name__ == "__main__":
    main()
