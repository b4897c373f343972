"""scripts/sessions.py, the main job's sessions, with programs that fail: every session must end
non-zero and the run must name it. (The sessions against the real nelva and nelva-bridge run as
the test MainJobSessions.)"""
import os
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.dirname(os.path.abspath(__file__))
SESSIONS = os.path.join(SCRIPTS, "sessions.py")
SCRIPT_NAMES = ["dictation-session.py", "phone-session.py", "meeting-session.py",
                "bridge-session.py"]


def failing_program(folder, name):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\necho "{name} fails: $*" >&2\nexit 3\n')
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


class FailingSessions(unittest.TestCase):
    def test_every_failing_session_is_named_and_the_run_fails(self):
        with tempfile.TemporaryDirectory(prefix="nelva-sessions-test-") as folder:
            result = subprocess.run(
                [sys.executable, SESSIONS, "--fresh-home", failing_program(folder, "nelva"),
                 failing_program(folder, "nelva-bridge")],
                capture_output=True, text=True, timeout=300, check=False)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        summary = result.stdout[result.stdout.index("######## Summary"):]
        for script in SCRIPT_NAMES:
            with self.subTest(script=script):
                line = next(l for l in summary.splitlines() if f"scripts/{script}" in l)
                self.assertIn("FAILED", line)
        self.assertIn("4 of 4 sessions failed", summary)

    def test_bad_command_lines_are_refused(self):
        with tempfile.TemporaryDirectory(prefix="nelva-sessions-test-") as folder:
            nelva = failing_program(folder, "nelva")
            cases = [[], [nelva], ["--fresh", nelva, nelva],
                     [nelva, os.path.join(folder, "no-such-bridge")]]
            for args in cases:
                with self.subTest(args=args):
                    result = subprocess.run([sys.executable, SESSIONS, *args], capture_output=True,
                                            text=True, timeout=60, check=False)
                    self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                    self.assertNotIn("########", result.stdout)


if __name__ == "__main__":
    unittest.main()
