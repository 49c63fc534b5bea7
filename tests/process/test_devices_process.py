"""kavlin-devices as a process: exactly the microphones of the sound server,
the right default, one JSON array without a line feed, exit code 0 and a
silent standard error; an empty array without a sound server."""
import json
import os
import subprocess
import unittest

from kavlin import Services, run_program


def run(env, args=()):
    return run_program("kavlin-devices", args, env, timeout=20)


class Devices(unittest.TestCase):
    def check(self, env, expected):
        code, out, err = run(env, args=("ignored", "--too"))
        self.assertEqual((code, err), (0, b""))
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

    def test_without_a_sound_server_the_list_is_empty(self):
        env = dict(os.environ, PULSE_SERVER="unix:/nonexistent/kavlin-no-server")
        self.check(env, [])


if __name__ == "__main__":
    unittest.main()
