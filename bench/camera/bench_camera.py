#!/usr/bin/python3
"""The camera path's cost beside a 1920x1080 60 fps screen recording, against
ffmpeg recording the same PipeWire camera (1280x720 at 30 fps, our test
camera) through GStreamer's pipewiresrc, in alternating rounds of one run on
one private display and PipeWire:

  camera round:  kavlin-recorder with the camera
  peer round:    kavlin-recorder without the camera, and beside it
                 gst-launch-1.0 pipewiresrc ! fdsink | ffmpeg -c:v libx264

The camera path's cost is the recorder's CPU time of the camera round minus
that of the peer round; the peer's is gst-launch's plus ffmpeg's. Both rounds
carry the same load: one screen and one camera encoded. Also reports the
camera pictures each movie lost, read from the frame counter the test camera
draws.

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


def start_recorder(env, folder, camera):
    extra = {"cameraFile": str(folder / "camera.mov")} if camera else {}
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
                               str(folder / "peer.mov")], stdin=gst.stdout, stderr=subprocess.PIPE, env=env)
    gst.stdout.close()
    return gst, ffmpeg


def stop_peer(gst, ffmpeg):
    gst.send_signal(signal.SIGINT)
    seconds = cpu_seconds(wait_rusage(gst)) + cpu_seconds(wait_rusage(ffmpeg))
    if ffmpeg.returncode != 0:
        raise SystemExit(f"ffmpeg failed: {ffmpeg.stderr.read().decode()}")
    return seconds


def lost_pictures(movie):
    drawn = counters(movie, WIDTH, HEIGHT)
    distinct = sorted(set(drawn))
    return (distinct[-1] - distinct[0] + 1) - len(distinct), len(distinct)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    results = {"camera": [], "recorder_alone": [], "peer": [], "lost": [], "peer_lost": []}
    with Services(pipewire=True) as services:
        env = services.env
        window = MovingWindow(env, geometry="1280x720+200+150")
        camera = TestCamera(env, CAMERA, [f"{WIDTH}x{HEIGHT}@{RATE}"])
        try:
            for number in range(args.rounds):
                with tempfile.TemporaryDirectory() as name:
                    folder = Path(name)
                    recorder = start_recorder(env, folder, camera=True)
                    time.sleep(args.seconds)
                    results["camera"].append(stop_recorder(recorder) / args.seconds)
                    lost, seen = lost_pictures(folder / "camera.mov")
                    results["lost"].append(lost)

                with tempfile.TemporaryDirectory() as name:
                    folder = Path(name)
                    recorder = start_recorder(env, folder, camera=False)
                    gst, ffmpeg = start_peer(env, folder)
                    time.sleep(args.seconds)
                    results["peer"].append(stop_peer(gst, ffmpeg) / args.seconds)
                    results["recorder_alone"].append(stop_recorder(recorder) / args.seconds)
                    results["peer_lost"].append(lost_pictures(folder / "peer.mov")[0])
                print(f"round {number + 1}: recorder with camera {results['camera'][-1]:.3f}, "
                      f"without {results['recorder_alone'][-1]:.3f}, peer {results['peer'][-1]:.3f} "
                      f"CPU s/s; camera pictures lost {results['lost'][-1]} of {seen}, "
                      f"by the peer {results['peer_lost'][-1]}", flush=True)
        finally:
            camera.kill()
            window.close()

    camera_path = [a - b for a, b in zip(results["camera"], results["recorder_alone"])]
    median_path = statistics.median(camera_path)
    median_peer = statistics.median(results["peer"])
    print(f"camera path: median {median_path:.3f} CPU s per recorded s (rounds {', '.join(f'{v:.3f}' for v in camera_path)})")
    print(f"peer (gst-launch pipewiresrc | ffmpeg libx264): median {median_peer:.3f} CPU s per recorded s")
    print(f"ratio: {median_path / median_peer:.2f} (target at most 1.1)")
    print(f"camera pictures lost by kavlin-recorder: {results['lost']}; by the peer: {results['peer_lost']}")


if __name__ == "__main__":
    main()
