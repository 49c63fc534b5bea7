"""What the recording benchmarks measure, the same way in each: CPU time and
peak memory of a finished process, distinct frames of a movie, medians of
rounds, and one kavlin-recorder recording of a given length."""
import json
import os
import signal
import subprocess
import time
from collections import namedtuple
from pathlib import Path

from kavlin import binary, recorder_configuration


def distinct_frames(movie):
    """Frames of the movie whose picture differs from the one before, as
    stored (no frames added or dropped to reach a constant rate)."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", str(movie), "-map", "0:v", "-fps_mode", "passthrough",
                          "-enc_time_base", "-1", "-f", "framemd5", "-"],
                         check=True, capture_output=True, text=True).stdout
    hashes = [line.split(",")[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]
    return sum(1 for i, h in enumerate(hashes) if i == 0 or h != hashes[i - 1])


def movie_seconds(movie):
    """The length of the movie, as its container gives it."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", str(movie)],
                         check=True, capture_output=True, text=True).stdout
    return float(out)


def wait_rusage(process):
    """Waits for the process to end and gives its resource usage."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return usage


def figures(usage, movie, seconds):
    """CPU seconds per recorded second, distinct frames per second, peak MiB."""
    return ((usage.ru_utime + usage.ru_stime) / seconds, distinct_frames(movie) / seconds, usage.ru_maxrss / 1024)


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def ratios_line(ours, peer):
    """Our CPU, distinct frames and peak memory over the peer's, round by
    round."""
    cpu = ", ".join(f"{o[0] / p[0]:.2f}" for o, p in zip(ours, peer))
    frames = ", ".join(f"{o[1] / max(p[1], 1e-9):.3f}" for o, p in zip(ours, peer))
    memory = ", ".join(f"{o[2] / p[2]:.2f}" for o, p in zip(ours, peer))
    return f"  cpu ratio per round {cpu}   frames ratio per round {frames}   memory ratio per round {memory}"


def medians_line(name, runs):
    """One side's medians of figures() over rounds, as a report line."""
    return (f"  {name:10s} cpu {median([r[0] for r in runs]):5.3f} s/s   distinct frames "
            f"{median([r[1] for r in runs]):5.1f}/s   peak memory {median([r[2] for r in runs]):6.1f} MiB")


# One kavlin-recorder recording: its resource usage, its movie, and the
# seconds from the start to recordingPrepared and from SIGINT to the exit.
Recording = namedtuple("Recording", "usage movie prepared_after exit_after")


def record(env, folder, seconds, command=None, **overrides):
    """One kavlin-recorder recording of `seconds` from its start to SIGINT;
    `command` runs the program another way, e.g. as another user."""
    configuration = recorder_configuration(folder, **{"frameRate": 60, **overrides})
    started = time.monotonic()
    process = subprocess.Popen([*(command or [binary("kavlin-recorder")]), "record"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    process.stdin.write(json.dumps(configuration).encode())
    process.stdin.close()
    # Events of the optional paths (systemAudio, cameraFailed, ...) may come
    # first.
    while (prepared := json.loads(process.stdout.readline()))["type"] != "recordingPrepared":
        assert prepared["type"] != "recordingStoppedWithError", prepared
    prepared_after = time.monotonic() - started
    process.send_signal(signal.SIGCONT)
    time.sleep(seconds)
    stop = time.monotonic()
    process.send_signal(signal.SIGINT)
    usage = wait_rusage(process)
    exit_after = time.monotonic() - stop
    assert process.returncode == 0, process.stderr.read()
    return Recording(usage, Path(configuration["outputFile"]), prepared_after, exit_after)
