"""Our test camera, kavlin-test-camera, for the camera tests and the camera benchmark."""
import select
import signal
import subprocess

from kavlin import binary


class TestCamera:
    """kavlin-test-camera as a PipeWire node, published once constructed;
    `node` is its id. With pictures="empty" its buffers carry no picture;
    `pixel_format` is BGRx (the default) or YUY2."""

    def __init__(self, env, name, formats, description=None, pictures="drawn", pixel_format="BGRx"):
        args = [binary("kavlin-test-camera"), "--name", name, "--pictures", pictures, "--pixel-format", pixel_format]
        if description:
            args += ["--description", description]
        for offer in formats:
            args += ["--format", offer]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        # READY once the node is published, or nothing when it dies; 10 s
        # leave room on a busy machine.
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        line = self.process.stdout.readline() if ready else ""
        if not line.startswith("READY"):
            self.process.kill()
            raise AssertionError(f"the test camera did not start: {line!r} {self.process.stderr.read()}")
        self.node = int(line.split()[1])

    def kill(self, number=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(number)
        self.process.wait(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()


def counters(movie, width, height):
    """The frame counter the test camera drew into each picture, in order."""
    square = max(min(width // 18, height // 8), 2) & ~1
    # One picture out per picture in, however irregular their times.
    band = subprocess.run(["ffmpeg", "-v", "error", "-i", str(movie), "-vf", f"crop={width}:{square}:0:{square}",
                           "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                          check=True, capture_output=True).stdout
    row = square // 2
    frame_size = width * square
    found = []
    for start in range(0, len(band) - frame_size + 1, frame_size):
        value = 0
        for bit in range(16):
            value = value << 1 | (band[start + row * width + square * (1 + bit) + square // 2] > 128)
        found.append(value)
    return found
