"""kavlin-accessibility as a process: the command-line rows and the status of
each, with no services at all and with a display and session bus of its
own; always one JSON line and exit code 0, with a silent standard error but
where nothing can be asked at all, which it says in one line."""
import json
import os
import tempfile
import unittest

from kavlin import Services, run_program


def run(args, env):
    return run_program("kavlin-accessibility", args, env, timeout=10)


class Rows(unittest.TestCase):
    def check(self, env, rows):
        for args, expected, *said in rows:
            with self.subTest(args=args):
                code, out, err = run(args, env)
                self.assertEqual(code, 0)
                self.assertEqual(err.decode(), said[0] + "\n" if said else "")
                self.assertTrue(out.endswith(b"\n") and out.count(b"\n") == 1, out)
                self.assertEqual(json.loads(out), expected)

    def test_without_display_or_bus(self):
        with tempfile.TemporaryDirectory() as empty:
            env = {"PATH": os.environ["PATH"], "HOME": empty, "XDG_RUNTIME_DIR": empty}
            denied = {"status": "permission-denied"}
            no_display = "The X display cannot be opened: DISPLAY is not set"
            self.check(env, [
                (["--windows"], {"status": "ok", "windows": []}, "No window is listed: " + no_display),
                (["--windows", "--focus", "1"], {"status": "ok", "windows": []}, "No window is listed: " + no_display),
                (["--displays"], {"status": "unavailable"}, "No display is listed: " + no_display),
                (["--displays", "--windows"], {"status": "unavailable"}, "No display is listed: " + no_display),
                (["--window", "5"], {"status": "missing"}),
                (["--window", "+5"], {"status": "missing"}),
                (["--window", "-0"], {"status": "missing"}),
                (["--window", "4294967295"], {"status": "missing"}),
                (["--window", "-5"], {"status": "invalid-window"}),
                (["--window", "5a"], {"status": "invalid-window"}),
                (["--window", " 5"], {"status": "invalid-window"}),
                (["--window", ""], {"status": "invalid-window"}),
                (["--window", "4294967296"], {"status": "invalid-window"}),
                (["--window", "5", "6"], {"status": "invalid-window"}),
                # Everything else is a point request, refused before its
                # arguments are looked at.
                (["--window"], denied),
                ([], denied),
                (["--focus"], denied),
                (["--focus", "extra"], denied),
                (["12.5", "300"], denied),
                (["not", "numbers"], denied),
                (["--Windows"], denied),
            ])

    def test_with_display_and_session_bus(self):
        with Services() as services:
            screen = run(["--displays"], services.env)
            self.assertEqual((screen[0], screen[2]), (0, b""))
            answer = json.loads(screen[1])
            self.assertEqual(answer["status"], "ok")
            self.assertEqual(len(answer["displays"]), 1, answer)
            whole = answer["displays"][0]
            self.assertEqual({key: whole[key] for key in ("x", "y", "width", "height", "scale", "primary")},
                             {"x": 0, "y": 0, "width": 1920, "height": 1080, "scale": 1, "primary": False},
                             "Xvfb's one monitor is not made primary")
            self.assertIsInstance(whole["displayId"], int)
            self.assertIsInstance(whole["name"], str)
            self.check(services.env, [
                (["--windows"], {"status": "ok", "windows": []}),
                (["--window", "4294967295"], {"status": "missing"}),
                (["--window", "x"], {"status": "invalid-window"}),
                (["--focus"], {"status": "unavailable"}),
                (["--focus", "1", "2"], {"status": "unavailable"}),
                (["12.5", "300"], {"status": "no-element"}),
                (["1e2", "-4"], {"status": "no-element"}),
                ([], {"status": "invalid-point"}),
                (["--window"], {"status": "invalid-point"}),
                (["--Windows"], {"status": "invalid-point"}),
                (["12"], {"status": "invalid-point"}),
                (["1", "2", "3"], {"status": "invalid-point"}),
                ([" 1", "2"], {"status": "invalid-point"}),
                (["1 ", "2"], {"status": "invalid-point"}),
                (["1px", "2"], {"status": "invalid-point"}),
                (["", "2"], {"status": "invalid-point"}),
                (["1,5", "2"], {"status": "invalid-point"}),
            ])


if __name__ == "__main__":
    unittest.main()
