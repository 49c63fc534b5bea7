#!/usr/bin/python3
"""Whole-screen recordings, kavlin-recorder against ffmpeg's x11grab with
libx264 ultrafast at the same bit rate, one after the other on the same
private display: 1920x1080 at 60 fps on a moving and on a still screen, and
3840x2160 at 30 fps on a moving screen.

The moving screen is bench_capture_animator: a new picture over the whole
screen exactly as often as the case's frame rate, drawn by the X server, so
that the scene changes as often in every round whatever the load leaves to a
client, and costs both sides the same. (A scene twice as fast as capture
kept the X server so busy at 3840x2160 that neither side saw 10 pictures a
second.)

Each round prints, for each side, CPU seconds per second of its movie,
distinct frames per second of its movie and peak memory, the ratios against
the goal (at most 0.65 of ffmpeg's CPU, at least 0.99 of its distinct
frames, no more peak memory) and the load average when the round began.
Both sides are divided by their own movie's length, so that a movie that
runs a little longer (the recorder's ends at SIGINT, ffmpeg's after -t)
counts neither more frames nor less CPU per second. Then the medians, and a
line that says whether every round met the goal. Also the time from process
start to recordingPrepared, and from SIGINT to exit after a long recording.

    bench/recorder/bench_recording.py [--seconds 10] [--rounds 3] [--long 60] [--only 1080p|4k]

On a machine shared with other work, `nice -n -10` before it keeps both
sides, the scene and the X server ahead of that work alike. On one with more
cores than the two this is measured for, `taskset -c 0,1` before it keeps
both sides, the scene and the X server on two cores: each encoder then takes
the threads two cores give it (ffmpeg's x264 would otherwise run 1.5 frame
threads per core of the machine, and its CPU and memory grow with them).
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/support"))
sys.path.insert(0, str(ROOT / "bench"))
from kavlin import BUILD, Services  # noqa: E402
from measure import distinct_frames, median, movie_seconds, record, wait_rusage  # noqa: E402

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


class Animator:
    """The moving scene: bench_capture_animator over the whole screen."""

    def __init__(self, env, rate):
        path = BUILD / "bench/capture/bench_capture_animator"
        if not path.exists():
            raise FileNotFoundError(f"{path} is not built (cmake --build build --target bench_capture_animator)")
        self.process = subprocess.Popen([str(path), str(rate)], env=env, stdin=subprocess.DEVNULL)
        # Its first pictures are on screen well within this; the rounds wait
        # for nothing else.
        time.sleep(1)
        if self.process.poll() is not None:
            raise AssertionError(f"the animator ended at once with {self.process.returncode}")

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=5)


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


def figures(usage, movie):
    """CPU seconds and distinct frames per second of the movie, peak MiB."""
    length = movie_seconds(movie)
    return ((usage.ru_utime + usage.ru_stime) / length, distinct_frames(movie) / length, usage.ru_maxrss / 1024)


def misses(ours, peer):
    """What of the goal one round missed."""
    found = []
    if ours[0] > CPU_SHARE * peer[0]:
        found.append(f"cpu {ours[0] / peer[0]:.2f}")
    if ours[1] < FRAMES_SHARE * peer[1]:
        found.append(f"frames {ours[1] / max(peer[1], 1e-9):.3f}")
    if ours[2] > peer[2]:
        found.append(f"memory {ours[2]:.0f} > {peer[2]:.0f} MiB")
    return found


def side(name, run):
    return f"{name} cpu {run[0]:5.3f} s/s  frames {run[1]:5.1f}/s  memory {run[2]:6.1f} MiB"


def round_line(number, load, ours, peer, goal):
    ratios = (f"ratios cpu {ours[0] / peer[0]:.2f} frames {ours[1] / max(peer[1], 1e-9):.3f} "
              f"memory {ours[2] / peer[2]:.2f}")
    verdict = ""
    if goal:
        missed = misses(ours, peer)
        verdict = "   goal met" if not missed else "   goal missed: " + ", ".join(missed)
    return f"  round {number} (load {load:4.1f}): {side('kavlin', ours)} | {side('ffmpeg', peer)} | {ratios}{verdict}"


def compare(env, folder, name, size, rate, content, args):
    scene = Animator(env, rate) if content == "moving" else None
    goal = content == "moving"
    ours, peer, prepared = [], [], []
    print(f"{content} screen, {args.rounds} rounds of {args.seconds:.0f} s at {size}, up to {rate} fps:", flush=True)
    # Alternating sides, so that a busy moment of the machine does not fall
    # on one side only.
    for number in range(1, args.rounds + 1):
        load = os.getloadavg()[0]
        target = Path(folder, f"{name}-{content}{number}")
        target.mkdir()
        usage, movie, prepared_after, _ = record(env, target, args.seconds, frameRate=rate)
        ours.append(figures(usage, movie))
        prepared.append(prepared_after)
        usage, movie = run_ffmpeg(env, target, args.seconds, size, rate)
        peer.append(figures(usage, movie))
        print(round_line(number, load, ours[-1], peer[-1], goal), flush=True)
    medians = [tuple(median([r[i] for r in runs]) for i in range(3)) for runs in (ours, peer)]
    print(f"  medians: {side('kavlin', medians[0])} | {side('ffmpeg', medians[1])}   "
          f"start to recordingPrepared {median(prepared) * 1000:.0f} ms")
    if goal:
        missed = [number for number, (o, p) in enumerate(zip(ours, peer), 1) if misses(o, p)]
        print("  goal met in every round" if not missed else
              "  goal missed in round " + ", ".join(str(number) for number in missed))
    if scene:
        scene.close()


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
                scene = Animator(services.env, rate)
                Path(folder, "long").mkdir()
                _, _, _, exit_after = record(services.env, Path(folder) / "long", args.long, frameRate=rate)
                scene.close()
                print(f"SIGINT to exit after a {args.long:.0f} s moving recording: {exit_after * 1000:.0f} ms")


if __name__ == "__main__":
    main()
