#!/usr/bin/python3
"""Long recordings of constant motion: a moving window at 1920x1080 and 30
fps with the pointer moving throughout, in display and in window mode.
Reports the pictures in every 10-second stretch of the movie; a stretch
without pictures means the capture stopped while the screen kept changing.

    bench/recorder/bench_long_recording.py [--seconds 300] [--modes display,window]
"""
import argparse
import json
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/support"))
from kavlin import MovingWindow, RecorderProcess, Services, frame_times, recorder_configuration  # noqa: E402


def record(services, folder, seconds, window):
    overrides = {"frameRate": 30, "captureInput": True,
                 "displayBounds": {"x": 0, "y": 0, "width": 1920, "height": 1080}}
    if window is not None:
        overrides["windowId"] = window.xid
    recorder = RecorderProcess(recorder_configuration(folder, **overrides), env=services.env)
    recorder.wait_for("recordingPrepared")
    mouse = subprocess.Popen(["bash", "-c", "while :; do xdotool mousemove --sync 200 200 sleep 0.05 "
                                            "mousemove --sync 900 700 sleep 0.05; done"],
                             env=services.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    recorder.signal(signal.SIGCONT)
    time.sleep(seconds)
    recorder.signal(signal.SIGINT)
    code, err = recorder.finish(timeout=60)
    mouse.kill()
    mouse.wait()
    if code != 0:
        raise SystemExit(f"recorder failed: {code} {err}")
    stretches = [0] * ((seconds + 9) // 10)
    for t in frame_times(folder / "movie.mov"):
        if t < seconds:
            stretches[int(t) // 10] += 1
    cursor = len(json.loads((folder / "events.json").read_text())["cursor"])
    return stretches, cursor


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=300)
    parser.add_argument("--modes", default="display,window")
    args = parser.parse_args()
    with Services() as services:
        moving = MovingWindow(services.env, geometry="1280x720+200+150", title="moving")
        try:
            for mode in args.modes.split(","):
                with tempfile.TemporaryDirectory() as folder:
                    stretches, cursor = record(services, Path(folder), args.seconds,
                                               moving if mode == "window" else None)
                print(f"{mode}: pictures per 10 s {stretches}; cursor samples {cursor}; "
                      f"{'FROZE' if 0 in stretches else 'no stretch without pictures'}", flush=True)
        finally:
            moving.close()


if __name__ == "__main__":
    main()
