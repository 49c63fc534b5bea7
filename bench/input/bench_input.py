#!/usr/bin/python3
"""The input recorder's tap under load: 1,000 pointer motions per second for
10 seconds, driven through XTest during a real kavlin-recorder recording of
a 1920x1080 display.

Reports the CPU time of the tap thread ("kavlin.recorder.input") as a share
of one core, and the motions kept in the events file against those sent. On
this display every motion moves at least one point, 1/1920 of the width, so
the movement filter keeps every one: each motion missing from the file was
lost by the tap. Targets: at most 3% of one core, none lost.

    bench/input/bench_input.py [--build DIR] [--rate 1000] [--seconds 10]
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

POLL_SYSCALL = "7"
CPU_TARGET = 0.03


def tap_thread(pid):
    """The tap's thread: the recorder's thread that waits in poll(2). Its
    label is cut to "kavlin.recorder" like the recorder's queues, which wait
    on futexes; the capture threads have names of their own."""
    found = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        comm = (task / "comm").read_text().strip()
        call = (task / "syscall").read_text().split()[0]
        if comm == "kavlin.recorder" and call == POLL_SYSCALL:
            found.append(task.name)
    if len(found) != 1:
        raise SystemExit(f"cannot tell the tap thread of {pid}: candidates {found}")
    return found[0]


def thread_cpu_seconds(pid, tid):
    return int(Path(f"/proc/{pid}/task/{tid}/schedstat").read_text().split()[0]) / 1e9


def process_cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--rate", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    # The test helpers take the build folder from the environment on import.
    os.environ["KAVLIN_BUILD_DIR"] = args.build
    from kavlin import RecorderProcess, Services, recorder_configuration

    subprocess.run(["cmake", "--build", args.build, "--target", "kavlin-recorder", "bench_input_driver"],
                   check=True, stdout=subprocess.DEVNULL)
    driver = Path(args.build) / "bench/input/bench_input_driver"

    with Services() as services, tempfile.TemporaryDirectory() as folder:
        env = services.env
        subprocess.run(["xdotool", "mousemove", "10", "10"], env=env, check=True)
        configuration = recorder_configuration(folder, captureInput=True, frameRate=60,
                                               displayBounds={"x": 0, "y": 0, "width": 1920, "height": 1080})
        recorder = RecorderProcess(configuration, env=env)
        prepared = recorder.wait_for("recordingPrepared")
        if not prepared["inputActive"]:
            raise SystemExit("input capture did not start")
        recorder.signal(signal.SIGCONT)
        recorder.wait_for("recordingResumed")
        pid = recorder.process.pid
        tid = tap_thread(pid)

        tap_before = thread_cpu_seconds(pid, tid)
        process_before = process_cpu_seconds(pid)
        began = time.monotonic()
        sent, drive_seconds = subprocess.run([str(driver), str(args.rate), str(args.seconds)], env=env, check=True,
                                             capture_output=True, text=True).stdout.split()
        time.sleep(0.2)  # the last motions reach the tap
        wall = time.monotonic() - began
        tap_cpu = thread_cpu_seconds(pid, tid) - tap_before
        process_cpu = process_cpu_seconds(pid) - process_before

        recorder.signal(signal.SIGINT)
        code, err = recorder.finish()
        if code != 0:
            raise SystemExit(f"kavlin-recorder exited with {code}: {err}")
        document = json.loads((Path(folder) / "events.json").read_text())

    sent = int(sent)
    # The resume's own sample of the starting position is not a motion.
    kept = sum(1 for s in document["cursor"] if (s["x"], s["y"]) != (10 / 1920, 10 / 1080))
    share = tap_cpu / wall
    print(f"motions sent: {sent} in {float(drive_seconds):.2f} s ({sent / float(drive_seconds):.0f} per second)")
    print(f"motions kept: {kept} (the filter keeps every one here); lost: {sent - kept}")
    print(f"tap thread CPU: {tap_cpu * 1000:.0f} ms in {wall:.2f} s = {share * 100:.2f}% of one core "
          f"(target at most {CPU_TARGET * 100:.0f}%)")
    print(f"whole recorder process CPU meanwhile: {process_cpu:.2f} s = {process_cpu / wall * 100:.1f}% of one core")
    ok = share <= CPU_TARGET and kept == sent
    print("targets met" if ok else "TARGETS MISSED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
