#!/usr/bin/python3
"""Whole 1920x1080 recordings at 60 fps, kavlin-recorder against ffmpeg's
x11grab with libx264, one after the other on the same private display, on a
moving and on a still screen.

Reports CPU seconds per recorded second, distinct frames per second and peak
memory of each, the time from process start to recordingPrepared, and the
time from SIGINT to exit after a long recording.

    bench/recorder/bench_recording.py [--seconds 10] [--rounds 3] [--long 60]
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


def run_ffmpeg(env, folder, seconds):
    movie = Path(folder) / "ffmpeg.mov"
    process = subprocess.Popen(["ffmpeg", "-v", "error", "-f", "x11grab", "-framerate", "60", "-video_size",
                                "1920x1080", "-i", env["DISPLAY"], "-c:v", "libx264", "-preset", PRESET,
                                "-pix_fmt", "yuv420p", "-b:v", "8294400", "-t", str(seconds), "-y", str(movie)],
                               stdin=subprocess.DEVNULL, env=env)
    usage = wait_rusage(process)
    assert process.returncode == 0
    return usage, movie


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--long", type=float, default=60)
    args = parser.parse_args()
    with Services() as services, tempfile.TemporaryDirectory() as folder:
        env = services.env
        for content in ("moving", "still"):
            window = MovingWindow(env, geometry="1920x1080+0+0") if content == "moving" else None
            time.sleep(1)
            ours, peer, prepared = [], [], []
            # Alternating rounds, so that a busy moment of the machine does not
            # fall on one side only.
            for round in range(args.rounds):
                target = Path(folder, f"{content}{round}")
                target.mkdir()
                usage, movie, prepared_after, _ = record(env, target, args.seconds)
                ours.append(figures(usage, movie, args.seconds))
                prepared.append(prepared_after)
                usage, movie = run_ffmpeg(env, target, args.seconds)
                peer.append(figures(usage, movie, args.seconds))
            print(f"{content} screen, {args.rounds} rounds of {args.seconds:.0f} s at 1920x1080, up to 60 fps "
                  "(medians):")
            for name, runs in (("kavlin", ours), ("ffmpeg", peer)):
                print(medians_line(name, runs))
            print(f"{ratios_line(ours, peer)}   start to recordingPrepared {median(prepared) * 1000:.0f} ms")
            if window:
                window.close()
        window = MovingWindow(env, geometry="1920x1080+0+0")
        Path(folder, "long").mkdir()
        _, _, _, exit_after = record(env, Path(folder) / "long", args.long)
        window.close()
        print(f"SIGINT to exit after a {args.long:.0f} s moving recording: {exit_after * 1000:.0f} ms")


if __name__ == "__main__":
    main()
