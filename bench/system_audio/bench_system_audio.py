#!/usr/bin/python3
"""What recording the computer's sound costs, side by side in one run on a
private display and sound server: whole 1920x1080 recordings of a still
screen at up to 60 fps while some players (three by default) play into the default sink, with
and without a system-audio file (alternating rounds). The difference of their
CPU seconds per recorded second is the share of one core that the monitor
streams, the mixing, the level and the .m4a cost. The AAC encoding that the
file's format asks for is measured on its own (ffmpeg's encoder, the same
one, on the recorded sound) and taken off, which leaves the capture's share.

    bench/system_audio/bench_system_audio.py [--seconds 10] [--rounds 5] [--players 3]
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/support"))
sys.path.insert(0, str(ROOT / "bench"))
from kavlin import Services  # noqa: E402
from measure import median, record  # noqa: E402

def start_players(env, folder, count):
    """Long tones in process trees of their own, so that none counts as the
    host's; their process ids."""
    pids = []
    for i in range(count):
        tone = Path(folder, f"tone{i}.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", str(tone), "synth", "600", "sine",
                        str(330 * (i + 1)), "vol", "0.2"], check=True)
        pid_file = Path(folder, f"player{i}.pid")
        subprocess.run(["setsid", "-f", "sh", "-c", f'echo $$ > "{pid_file}"; exec paplay "$0"', str(tone)],
                       env=env, check=True)
        deadline = time.monotonic() + 10
        while not pid_file.exists() or not pid_file.read_text().strip():
            assert time.monotonic() < deadline, "a player did not start"
            time.sleep(0.02)
        pids.append(int(pid_file.read_text()))
    return pids


def encoding_cpu(sound, folder):
    """CPU seconds per second of sound that FFmpeg's AAC encoder takes for
    the file's format (48 kHz stereo, 192 kbit/s), less ffmpeg's own start."""
    wav = Path(folder, "decoded.wav")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(sound), str(wav)], check=True)
    seconds = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                    str(wav)], check=True, capture_output=True, text=True).stdout)

    def cpu(arguments):
        process = subprocess.Popen(["ffmpeg", "-v", "error", "-y", "-i", str(wav), *arguments])
        _, _, usage = os.wait4(process.pid, 0)
        return usage.ru_utime + usage.ru_stime

    encoded = median([cpu(["-c:a", "aac", "-b:a", "192k", str(Path(folder, "encoded.m4a"))]) for _ in range(3)])
    decoded_only = median([cpu(["-f", "null", "-"]) for _ in range(3)])
    return (encoded - decoded_only) / seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--players", type=int, default=3)
    args = parser.parse_args()
    with Services() as services, tempfile.TemporaryDirectory() as folder:
        env = services.env
        players = start_players(env, folder, args.players)
        try:
            # Past the null sink's first deep render, as on a sound card.
            time.sleep(3)
            without, with_sound = [], []
            for round in range(args.rounds):
                for system_audio, results in ((False, without), (True, with_sound)):
                    target = Path(folder, f"round{round}{system_audio}")
                    target.mkdir()
                    overrides = {"systemAudioFile": str(target / "system.m4a")} if system_audio else {}
                    usage = record(env, target, args.seconds, **overrides).usage
                    results.append((usage.ru_utime + usage.ru_stime) / args.seconds)
                    if system_audio and args.players:
                        assert (target / "system.m4a").stat().st_size > 10000, "no sound was recorded"
        finally:
            for pid in players:
                os.kill(pid, signal.SIGKILL)
        encoding = encoding_cpu(Path(folder, f"round{args.rounds - 1}True", "system.m4a"), folder) * 100
        differences = [(w - o) * 100 for o, w in zip(without, with_sound)]
        print(f"still 1920x1080 screen, {args.players} players, {args.rounds} rounds of {args.seconds:.0f} s:")
        print(f"  without system audio cpu {median(without):5.3f} s/s   with system audio {median(with_sound):5.3f} s/s"
              f"   system audio share of one core: median {median(differences):+.2f} %, per round "
              f"{', '.join(f'{d:+.1f}' for d in differences)}")
        print(f"  of which AAC encoding at 192 kbit/s (ffmpeg's encoder on the recorded sound) {encoding:.2f} %;"
              f" capture, mixing and level: {median(differences) - encoding:+.2f} % of one core")


if __name__ == "__main__":
    main()
