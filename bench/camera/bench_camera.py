#!/usr/bin/python3
"""The camera path's cost beside a 1920x1080 60 fps screen recording, against
ffmpeg recording the same PipeWire camera (1280x720 at 30 fps, our test
camera) through GStreamer's pipewiresrc, in alternating rounds of one run on
one private display and PipeWire. In every round a kavlin-recorder records
the whole screen at 60 fps (a window in motion on it), and beside it:

  camera round:  kavlin-recorder with the camera and a still 64x64 corner
  peer round:    kavlin-recorder with the same corner and no camera, and
                 gst-launch-1.0 pipewiresrc ! fdsink | ffmpeg -c:v libx264

The camera path's cost is the CPU time of the camera round's second recorder
minus that of the peer round's, per second recorded: the still corner costs
next to nothing in either, so the difference is the camera. The peer's cost
is gst-launch's plus ffmpeg's, per second of its movie (its start is not
timed). Both rounds carry the same load: one screen and one camera encoded.
Also reports the camera pictures each movie lost, read from the frame
counter the test camera draws.

    bench/camera/bench_camera.py [--seconds 10] [--rounds 3]
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/support"))
from camera import TestCamera, counters  # noqa: E402
from kavlin import MovingWindow, Services, binary, recorder_configuration  # noqa: E402

CAMERA = "kavlin-bench-camera"
WIDTH, HEIGHT, RATE = 1280, 720, 30
# The camera movie's settings for 1280x720 at 30: the bit-rate floor, High
# profile, key frames every 2 s, the writer's real-time preset.
PEER_X264 = ["-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "high", "-x264-params", "cabac=1:8x8dct=1",
             "-pix_fmt", "yuv420p", "-b:v", "4000000", "-g", str(2 * RATE), "-bf", "0"]


def cpu_seconds(usage):
    return usage.ru_utime + usage.ru_stime


def wait_rusage(process):
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return usage


def start_recorder(env, folder, camera=False, corner=False):
    extra = {"cameraFile": str(folder / "camera.mov")} if camera else {}
    if corner:
        extra.update(cropRect={"x": 0, "y": 0, "width": 64, "height": 64}, outputFile=str(folder / "corner.mov"),
                     eventsFile=str(folder / "corner.json"))
    configuration = recorder_configuration(folder, frameRate=60, **extra)
    process = subprocess.Popen([binary("kavlin-recorder"), "record"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env)
    process.stdin.write(json.dumps(configuration).encode())
    process.stdin.close()
    while True:
        line = process.stdout.readline()
        if not line:
            raise SystemExit(f"kavlin-recorder ended: {process.stderr.read().decode()}")
        event = json.loads(line)
        if event["type"] == "cameraFailed":
            raise SystemExit(f"camera failed: {event}")
        if event["type"] == "recordingPrepared":
            break
    process.send_signal(signal.SIGCONT)
    return process


def stop_recorder(process):
    process.send_signal(signal.SIGINT)
    usage = wait_rusage(process)
    if process.returncode != 0:
        raise SystemExit(f"kavlin-recorder failed: {process.stderr.read().decode()}")
    return cpu_seconds(usage)


def start_peer(env, folder):
    caps = f"video/x-raw,format=BGRx,width={WIDTH},height={HEIGHT},framerate={RATE}/1"
    gst = subprocess.Popen(["gst-launch-1.0", "-q", "-e", "pipewiresrc", f"target-object={CAMERA}",
                            "always-copy=true", "!", caps, "!", "fdsink", "fd=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    ffmpeg = subprocess.Popen(["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgr0", "-video_size",
                               f"{WIDTH}x{HEIGHT}", "-framerate", str(RATE), "-i", "-", *PEER_X264,
                               "-progress", str(folder / "peer.progress"), "-stats_period", "0.1",
                               str(folder / "peer.mov")], stdin=gst.stdout, stderr=subprocess.PIPE, env=env)
    gst.stdout.close()
    # The timed stretch starts once ffmpeg has encoded pictures: linking takes
    # a moment, and gst-launch handles SIGINT only once its pipeline runs.
    deadline = time.monotonic() + 20
    while not encoded_pictures(folder / "peer.progress"):
        if time.monotonic() > deadline or ffmpeg.poll() is not None:
            gst.kill()
            ffmpeg.kill()
            raise SystemExit("the peer records nothing")
        time.sleep(0.05)
    return gst, ffmpeg


def encoded_pictures(progress):
    lines = progress.read_text().splitlines() if progress.exists() else []
    return any(line.startswith("frame=") and line != "frame=0" for line in lines)


def stop_peer(gst, ffmpeg):
    gst.send_signal(signal.SIGINT)
    seconds = cpu_seconds(wait_rusage(gst)) + cpu_seconds(wait_rusage(ffmpeg))
    if ffmpeg.returncode != 0:
        raise SystemExit(f"ffmpeg failed: {ffmpeg.stderr.read().decode()}")
    return seconds


def recorded_seconds(movie):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", str(movie)],
                         check=True, capture_output=True, text=True).stdout
    return float(out)


def lost_pictures(movie):
    drawn = counters(movie, WIDTH, HEIGHT)
    distinct = sorted(set(drawn))
    return (distinct[-1] - distinct[0] + 1) - len(distinct), len(distinct)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    results = {"camera": [], "corner": [], "peer": [], "lost": [], "peer_lost": []}
    with Services(pipewire=True) as services:
        env = services.env
        window = MovingWindow(env, geometry="1280x720+200+150")
        camera = TestCamera(env, CAMERA, [f"{WIDTH}x{HEIGHT}@{RATE}"])
        try:
            for number in range(args.rounds):
                with tempfile.TemporaryDirectory() as name:
                    folder = Path(name)
                    screen = start_recorder(env, folder)
                    recorder = start_recorder(env, folder, camera=True, corner=True)
                    time.sleep(args.seconds)
                    results["camera"].append(stop_recorder(recorder) / args.seconds)
                    stop_recorder(screen)
                    lost, seen = lost_pictures(folder / "camera.mov")
                    results["lost"].append(lost)

                with tempfile.TemporaryDirectory() as name:
                    folder = Path(name)
                    screen = start_recorder(env, folder)
                    recorder = start_recorder(env, folder, corner=True)
                    gst, ffmpeg = start_peer(env, folder)
                    time.sleep(args.seconds)
                    peer_seconds = stop_peer(gst, ffmpeg)
                    results["peer"].append(peer_seconds / recorded_seconds(folder / "peer.mov"))
                    results["corner"].append(stop_recorder(recorder) / args.seconds)
                    stop_recorder(screen)
                    results["peer_lost"].append(lost_pictures(folder / "peer.mov")[0])
                print(f"round {number + 1}: corner recorder with camera {results['camera'][-1]:.3f}, "
                      f"without {results['corner'][-1]:.3f}, peer {results['peer'][-1]:.3f} "
                      f"CPU s/s; camera pictures lost {results['lost'][-1]} of {seen}, "
                      f"by the peer {results['peer_lost'][-1]}", flush=True)
        finally:
            camera.kill()
            window.close()

    camera_path = [a - b for a, b in zip(results["camera"], results["corner"])]
    median_path = statistics.median(camera_path)
    median_peer = statistics.median(results["peer"])
    print(f"camera path: median {median_path:.3f} CPU s per recorded s (rounds {', '.join(f'{v:.3f}' for v in camera_path)})")
    print(f"peer (gst-launch pipewiresrc | ffmpeg libx264): median {median_peer:.3f} CPU s per recorded s")
    print(f"ratio: {median_path / median_peer:.2f} (target at most 1.1)")
    print(f"camera pictures lost by kavlin-recorder: {results['lost']}; by the peer: {results['peer_lost']}")


if __name__ == "__main__":
    main()
