#!/usr/bin/python3
"""Whole 1920x1080 recordings at 60 fps, kavlin-recorder against ffmpeg's
x11grab with libx264, one after the other on the same private display, on a
moving and on a still screen.

Reports CPU seconds per recorded second, distinct frames per second and peak
memory of each, the time from process start to recordingPrepared, and the
time from SIGINT to exit after a long recording.

    bench/recorder/bench_recording.py [--seconds 10] [--long 60]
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

# Must match the preset the movie writer uses for x264.
PRESET = "ultrafast"


def distinct_frames(movie):
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", str(movie), "-f", "framemd5", "-"],
                         check=True, capture_output=True, text=True).stdout
    hashes = [line.split(",")[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]
    return sum(1 for i, h in enumerate(hashes) if i == 0 or h != hashes[i - 1])


def wait_rusage(process):
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return usage


def run_kavlin(env, folder, seconds):
    configuration = recorder_configuration(folder, frameRate=60)
    started = time.monotonic()
    process = subprocess.Popen([binary("kavlin-recorder"), "record"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env)
    process.stdin.write(json.dumps(configuration).encode())
    process.stdin.close()
    prepared = json.loads(process.stdout.readline())
    assert prepared["type"] == "recordingPrepared", prepared
    prepared_after = time.monotonic() - started
    process.send_signal(signal.SIGCONT)
    time.sleep(seconds)
    stop = time.monotonic()
    process.send_signal(signal.SIGINT)
    usage = wait_rusage(process)
    exit_after = time.monotonic() - stop
    assert process.returncode == 0, process.stderr.read()
    return usage, Path(configuration["outputFile"]), prepared_after, exit_after


def run_ffmpeg(env, folder, seconds):
    movie = Path(folder) / "ffmpeg.mov"
    process = subprocess.Popen(["ffmpeg", "-v", "error", "-f", "x11grab", "-framerate", "60", "-video_size",
                                "1920x1080", "-i", env["DISPLAY"], "-c:v", "libx264", "-preset", PRESET,
                                "-pix_fmt", "yuv420p", "-b:v", "8294400", "-t", str(seconds), "-y", str(movie)],
                               stdin=subprocess.DEVNULL, env=env)
    usage = wait_rusage(process)
    assert process.returncode == 0
    return usage, movie


def report(name, usage, movie, seconds):
    cpu = usage.ru_utime + usage.ru_stime
    frames = distinct_frames(movie)
    print(f"  {name:8s} cpu {cpu / seconds:5.3f} s/s   distinct frames {frames / seconds:5.1f}/s   "
          f"peak memory {usage.ru_maxrss / 1024:6.1f} MiB")
    return cpu / seconds, frames / seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--long", type=float, default=60)
    args = parser.parse_args()
    with Services() as services, tempfile.TemporaryDirectory() as folder:
        env = services.env
        for content in ("moving", "still"):
            window = MovingWindow(env, geometry="1920x1080+0+0") if content == "moving" else None
            time.sleep(1)
            print(f"{content} screen, {args.seconds:.0f} s at 1920x1080, up to 60 fps:")
            Path(folder, content).mkdir()
            ours, movie, prepared_after, _ = run_kavlin(env, Path(folder) / content, args.seconds)
            ours_cpu, ours_fps = report("kavlin", ours, movie, args.seconds)
            peer, peer_movie = run_ffmpeg(env, folder, args.seconds)
            peer_cpu, peer_fps = report("ffmpeg", peer, peer_movie, args.seconds)
            print(f"  cpu ratio {ours_cpu / peer_cpu:.2f}   frames ratio {ours_fps / max(peer_fps, 1e-9):.2f}   "
                  f"start to recordingPrepared {prepared_after * 1000:.0f} ms")
            if window:
                window.close()
        window = MovingWindow(env, geometry="1920x1080+0+0")
        Path(folder, "long").mkdir()
        _, _, _, exit_after = run_kavlin(env, Path(folder) / "long", args.long)
        window.close()
        print(f"SIGINT to exit after a {args.long:.0f} s moving recording: {exit_after * 1000:.0f} ms")


if __name__ == "__main__":
    main()
