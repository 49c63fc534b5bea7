#!/usr/bin/python3
"""Picture quality at the same bit rate, kavlin-recorder against ffmpeg's
x11grab with libx264 ultrafast, one after the other on the same private
display, for three scenes of bench_quality_scene at 60 pictures a second:
a page of text scrolling 2 pixels a picture (scroll), a still page with a
640x360 video playing at 30 fps (video), and a window dragged across a
still page (drag).

Each picture of a scene is drawn from its number alone and carries that
number, and each side records the scene from its first picture (the scene
starts anew for each), so both see the same stretch of it. Every decoded
frame of a movie is compared with its own true picture, converted to 4:2:0
the way that side converts (the movie writer's own conversion for ours,
FFmpeg's bicubic swscale for ffmpeg's), with FFmpeg's psnr and ssim filters:
luma PSNR of the mean squared error over the frames, SSIM (all planes) the
mean over them, over the whole movie and after its first second (the rate
control starts low on both sides). Also each file's size, each side's CPU
seconds per second of its movie, the ratios of ours to ffmpeg's against the
goal (PSNR-Y and SSIM at least ffmpeg's, the file at most 1.05 times its
size, CPU at most 0.65 of its), and the colour a player shows for the
page's white (251,251,251) in the middle of each movie.

    bench/quality/bench_quality.py [--seconds 10] [--scenes scroll,video,drag] [--size 1920x1080]

It is meant for a quiet machine: run it under `taskset -c 0,1` to measure
on the two cores the CPU goal is set for.
"""
import argparse
import os
import select
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/support"))
sys.path.insert(0, str(ROOT / "bench"))
from kavlin import BUILD, Services  # noqa: E402
from measure import movie_seconds, record, wait_rusage  # noqa: E402

SCENES = ("scroll", "video", "drag")
RATE = 60
# Must match the preset the movie writer uses for x264.
PRESET = "ultrafast"
MARK_BITS = 24
MARK_BLOCK = 16
# Paper in every scene but drag, whose window may pass over it.
PAPER = (1700, 200, 200, 200)

GOAL_CPU = 0.65
GOAL_SIZE = 1.05

SCENE_PROGRAM = BUILD / "bench/quality/bench_quality_scene"


def bit_rate(width, height):
    """The recorder's bit rate for a movie of this size."""
    return max(8000000, width * height * 4)


class Scene:
    """bench_quality_scene showing a scene from its first picture."""

    def __init__(self, env, name):
        self.process = subprocess.Popen([str(SCENE_PROGRAM), "show", name], env=env, stdout=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL)
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        if not ready or self.process.stdout.readline().strip() != b"ready":
            self.close()
            raise AssertionError(f"the {name} scene did not show its first picture within 10 s")

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=5)


def record_ffmpeg(env, folder, seconds, size):
    movie = Path(folder) / "ffmpeg.mov"
    width, height = (int(v) for v in size.split("x"))
    process = subprocess.Popen(["ffmpeg", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-framerate", str(RATE),
                                "-video_size", size, "-i", env["DISPLAY"], "-c:v", "libx264", "-preset", PRESET,
                                "-pix_fmt", "yuv420p", "-b:v", str(bit_rate(width, height)), "-t", str(seconds),
                                "-y", str(movie)], stdin=subprocess.DEVNULL, env=env)
    usage = wait_rusage(process)
    assert process.returncode == 0, "ffmpeg failed"
    return usage, movie


def picture_numbers(movie):
    """The number drawn into each frame of the movie, in the order stored."""
    frame = MARK_BITS * MARK_BLOCK * MARK_BLOCK
    luma = subprocess.run(["ffmpeg", "-v", "error", "-i", str(movie), "-map", "0:v", "-fps_mode", "passthrough",
                           "-vf", f"crop={MARK_BITS * MARK_BLOCK}:{MARK_BLOCK}:0:0,extractplanes=y",
                           "-f", "rawvideo", "-"], check=True, capture_output=True).stdout
    numbers = []
    for start in range(0, len(luma) - frame + 1, frame):
        number = 0
        for bit in range(MARK_BITS):
            # The middle 8x8 of the block, clear of its blurred edges.
            values = [luma[start + row * MARK_BITS * MARK_BLOCK + bit * MARK_BLOCK + column]
                      for row in range(4, 12) for column in range(4, 12)]
            number = number << 1 | (sum(values) < 128 * len(values))
        numbers.append(number)
    return numbers


def quality(movie, numbers, scene, size, ours, folder):
    """Per frame: luma mean squared error and SSIM against the true picture."""
    width, height = size.split("x")
    listing = Path(folder, "numbers.txt")
    listing.write_text("".join(f"{n}\n" for n in numbers))
    psnr_log, ssim_log = Path(folder, "psnr.log"), Path(folder, "ssim.log")
    # FFmpeg's own command line converts x11grab's bgr0 with bicubic swscale.
    conversion = "" if ours else "scale=flags=bicubic,format=yuv420p,"
    with open(listing) as numbers_in:
        truth = subprocess.Popen([str(SCENE_PROGRAM), "truth", scene, width, height, "ours" if ours else "bgr0"],
                                 stdin=numbers_in, stdout=subprocess.PIPE)
        graph = (f"[0:v]settb=1/{RATE},setpts=N,split[m1][m2];"
                 f"[1:v]{conversion}settb=1/{RATE},setpts=N,split[t1][t2];"
                 f"[m1][t1]psnr=stats_file={psnr_log}[p];[m2][t2]ssim=stats_file={ssim_log}[s]")
        subprocess.run(["ffmpeg", "-v", "error", "-i", str(movie), "-f", "rawvideo", "-pix_fmt",
                        "yuv420p" if ours else "bgr0", "-s", size, "-framerate", str(RATE), "-i", "pipe:0",
                        "-filter_complex", graph, "-map", "[p]", "-r", str(RATE), "-f", "null", "-",
                        "-map", "[s]", "-r", str(RATE), "-f", "null", "-"],
                       stdin=truth.stdout, check=True)
        truth.stdout.close()
        assert truth.wait() == 0, "the scene could not draw its true pictures"

    def field(line, key):
        return float(line.split(key + ":")[1].split()[0])

    mse = [field(line, "mse_y") for line in psnr_log.read_text().splitlines()]
    ssim = [field(line, "All") for line in ssim_log.read_text().splitlines()]
    assert len(mse) == len(ssim) == len(numbers), f"{len(mse)} and {len(ssim)} results for {len(numbers)} frames"
    return mse, ssim


def paper_colour(movie):
    """The mean colour a player shows for the page's white, in the middle of
    the movie, decoded as the movie's colour tags say."""
    x, y, w, h = PAPER
    middle = movie_seconds(movie) / 2
    rgb = subprocess.run(["ffmpeg", "-v", "error", "-ss", f"{middle:.3f}", "-i", str(movie), "-frames:v", "1",
                          "-vf", f"crop={w}:{h}:{x}:{y}", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"],
                         check=True, capture_output=True).stdout
    return tuple(round(sum(rgb[c::3]) / (len(rgb) / 3), 1) for c in range(3))


def summary(mse, ssim, keep):
    import math
    chosen = [i for i in range(len(mse)) if keep(i)]
    mean_mse = sum(mse[i] for i in chosen) / len(chosen)
    psnr = 99.0 if mean_mse == 0 else 10 * math.log10(255 ** 2 / mean_mse)
    return psnr, sum(ssim[i] for i in chosen) / len(chosen)


def measure_side(env, folder, scene, args, ours):
    side = Path(folder, ("kavlin-" if ours else "ffmpeg-") + scene)
    side.mkdir()
    shown = Scene(env, scene)
    try:
        if ours:
            recording = record(env, side, args.seconds, frameRate=RATE)
            usage, movie = recording.usage, recording.movie
        else:
            usage, movie = record_ffmpeg(env, side, args.seconds, args.size)
    finally:
        shown.close()
    numbers = picture_numbers(movie)
    mse, ssim = quality(movie, numbers, scene, args.size, ours, side)
    first = numbers[0]
    whole = summary(mse, ssim, lambda i: True)
    later = summary(mse, ssim, lambda i: numbers[i] >= first + RATE)
    length = movie_seconds(movie)
    return {"psnr": whole[0], "ssim": whole[1], "psnr1": later[0], "ssim1": later[1],
            "size": movie.stat().st_size, "cpu": (usage.ru_utime + usage.ru_stime) / length,
            "frames": len(numbers), "paper": paper_colour(movie) if scene != "drag" else None}


def side_line(name, r):
    paper = f"  white {r['paper'][0]:.0f},{r['paper'][1]:.0f},{r['paper'][2]:.0f}" if r["paper"] else ""
    return (f"  {name:7s} PSNR-Y {r['psnr']:6.2f} dB  SSIM {r['ssim']:.5f} | after 1 s PSNR-Y {r['psnr1']:6.2f} dB  "
            f"SSIM {r['ssim1']:.5f} | {r['size'] / 1e6:6.2f} MB  {r['frames']:4d} frames  "
            f"cpu {r['cpu']:5.3f} s/s{paper}")


def verdict(ours, peer):
    missed = []
    for key, label in (("psnr", "PSNR-Y"), ("ssim", "SSIM"), ("psnr1", "PSNR-Y after 1 s"),
                       ("ssim1", "SSIM after 1 s")):
        if ours[key] < peer[key]:
            missed.append(label)
    if ours["size"] > GOAL_SIZE * peer["size"]:
        missed.append("size")
    if ours["cpu"] > GOAL_CPU * peer["cpu"]:
        missed.append("cpu")
    return "goal met" if not missed else "goal missed: " + ", ".join(missed)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--scenes", default=",".join(SCENES))
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--keep", help="a folder to keep the movies and the per-frame figures in")
    args = parser.parse_args()
    scenes = args.scenes.split(",")
    if not SCENE_PROGRAM.exists():
        raise FileNotFoundError(f"{SCENE_PROGRAM} is not built (cmake --build build --target bench_quality_scene)")
    width, height = (int(v) for v in args.size.split("x"))
    print(f"{args.seconds:.0f} s at {args.size}, {RATE} fps, {bit_rate(width, height)} bit/s, load "
          f"{os.getloadavg()[0]:.1f}", flush=True)
    with Services(screen=args.size) as services, tempfile.TemporaryDirectory() as temporary:
        folder = args.keep or temporary
        Path(folder).mkdir(parents=True, exist_ok=True)
        for scene in scenes:
            started = time.monotonic()
            ours = measure_side(services.env, folder, scene, args, True)
            peer = measure_side(services.env, folder, scene, args, False)
            print(f"{scene} ({time.monotonic() - started:.0f} s):")
            print(side_line("kavlin", ours))
            print(side_line("ffmpeg", peer))
            print(f"  ratios PSNR-Y {ours['psnr'] - peer['psnr']:+.2f} dB ({ours['psnr1'] - peer['psnr1']:+.2f} after "
                  f"1 s)  SSIM {ours['ssim'] - peer['ssim']:+.5f} ({ours['ssim1'] - peer['ssim1']:+.5f})  size "
                  f"{ours['size'] / peer['size']:.3f}  cpu {ours['cpu'] / peer['cpu']:.2f}   {verdict(ours, peer)}",
                  flush=True)


if __name__ == "__main__":
    main()
