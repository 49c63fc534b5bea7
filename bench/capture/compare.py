"""Runs each capture as its own process and reads its CPU time from wait4.

compare.py DRIVER_DIR SECONDS XVFB_PID
"""
import os
import subprocess
import sys
import time

driver_dir, seconds, xvfb_pid = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
display = os.environ["DISPLAY"]
peer = ["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", "60", "-video_size", "1920x1080",
        "-i", display, "-t", str(seconds)]


def server_cpu():
    fields = open(f"/proc/{xvfb_pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(command):
    """Wall time, CPU seconds of the process, X server CPU seconds, stdout."""
    server_before = server_cpu()
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = process.stdout.read().decode()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit(f"{command[0]} failed with status {status}")
    return wall, usage.ru_utime + usage.ru_stime, server_cpu() - server_before, out


def new_pictures(hashes):
    """Frames that differ from the one before, the first frame not counted."""
    return sum(1 for i in range(1, len(hashes)) if hashes[i] != hashes[i - 1])


def scenario(name):
    wall, cpu, server, out = measure([os.path.join(driver_dir, "bench_capture"), str(seconds)])
    fields = out.split()
    ours_distinct = int(fields[fields.index("distinct") + 1])
    ours = (cpu / wall, ours_distinct / seconds, server / wall)

    wall, cpu, server, _ = measure(peer + ["-c:v", "rawvideo", "-f", "null", "-"])
    peer_cpu = (cpu / wall, server / wall)
    # The peer's distinct frames, in a run of their own: the hashes cost CPU
    # that the capture-only run above does not pay.
    _, _, _, out = measure(peer + ["-vf", "crop=64:16:0:0", "-f", "framemd5", "-"])
    hashes = [line.split(",")[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]
    peer_distinct = new_pictures(hashes) / seconds

    print(f"{name}:")
    print(f"  ours   cpu {ours[0]:.3f} core  new pictures {ours[1]:.1f}/s  (X server {ours[2]:.3f} core)")
    print(f"  ffmpeg cpu {peer_cpu[0]:.3f} core  new pictures {peer_distinct:.1f}/s  (X server {peer_cpu[1]:.3f} core)")
    print(f"  cpu ratio ours/ffmpeg {ours[0] / peer_cpu[0]:.3f}")


animator = subprocess.Popen([os.path.join(driver_dir, "bench_capture_animator")])
time.sleep(1)
try:
    scenario("moving screen (60 new pictures per second)")
finally:
    animator.kill()
    animator.wait()
time.sleep(0.5)
scenario("still screen")
