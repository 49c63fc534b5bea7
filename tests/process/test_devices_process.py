"""kavlin-devices as a process: exactly the microphones of the sound server,
the right default, one JSON array without a line feed, exit code 0 and a
silent standard error; an empty array, and the reason on standard error,
without a sound server or with one that dies while it is asked."""
import json
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from kavlin import ROOT, Services, run_program


def run(env, args=()):
    return run_program("kavlin-devices", args, env, timeout=20)


class Devices(unittest.TestCase):
    def check(self, env, expected, err_expected=b""):
        code, out, err = run(env, args=("ignored", "--too"))
        self.assertEqual((code, err), (0, err_expected))
        self.assertTrue(out.startswith(b"[") and out.endswith(b"]"), out)
        self.assertNotIn(b"\n", out)
        self.assertEqual(json.loads(out.decode("utf-8")), expected)

    def test_the_microphones_of_the_sound_server_with_its_default(self):
        with Services() as services:
            self.check(services.env, [
                {"id": "fakemic", "name": "Sine source at 440 Hz", "isDefault": False},
                {"id": "roommic", "name": "Room mic \"A\" – é", "isDefault": True},
            ])
            pactl = lambda *args: subprocess.run(["pactl", *args], env=services.env, check=True,
                                                 capture_output=True)
            pactl("set-default-source", "micfeed.monitor")
            self.check(services.env, [
                {"id": "fakemic", "name": "Sine source at 440 Hz", "isDefault": False},
                {"id": "roommic", "name": "Room mic \"A\" – é", "isDefault": False},
            ])

    def test_without_a_sound_server_the_list_is_empty_and_the_reason_said(self):
        with Services() as services, tempfile.TemporaryDirectory() as folder:
            socket = Path(folder) / "native"
            config = Path(folder) / "client.conf"
            config.write_text("enable-shm = no\n")
            dying = subprocess.Popen(["/usr/bin/python3", str(ROOT / "tests/support/dying_sound_server.py"),
                                      str(socket), services.env["PULSE_SERVER"].removeprefix("unix:")],
                                     stdout=subprocess.PIPE, text=True)
            self.addCleanup(dying.wait, 10)
            self.addCleanup(dying.stdout.close)
            self.assertEqual(dying.stdout.readline().strip(), "ready")
            cases = [
                ("no server", "unix:/nonexistent/kavlin-no-server",
                 b"Cannot connect to the sound server: Connection refused (PulseAudio error 6)"),
                ("a server that dies while asked", f"unix:{socket}",
                 b"The sound server did not list its sources: Connection terminated (PulseAudio error 11)"),
            ]
            for name, server, reason in cases:
                with self.subTest(name):
                    env = dict(services.env, PULSE_SERVER=server, PULSE_CLIENTCONFIG=str(config))
                    self.check(env, [], b"kavlin-devices: no microphones could be listed: " + reason + b"\n")


if __name__ == "__main__":
    unittest.main()
