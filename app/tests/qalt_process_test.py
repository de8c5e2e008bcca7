#!/usr/bin/env python3
"""Runs the built Qalt executable as a user would: settings on the command line, the on-screen
lines on stdout, and a signal to end it. Usage: qalt_process_test.py PATH_TO_QALT"""

import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

QALT = None
# Generous: a loaded machine may be slow to start; the run itself ends at the first frame after
# the signal.
START_TIMEOUT_S = 60
EXIT_TIMEOUT_S = 10


class QaltProcess:
    """One Qalt run in its own home folder, with its stdout read line by line on a thread."""

    def __init__(self, settings, program=None):
        self.home = tempfile.TemporaryDirectory()
        env = dict(os.environ, HOME=self.home.name)
        env.pop("QALT_CONTENT_DIR", None)
        self.proc = subprocess.Popen(
            [program or QALT, "-settings=" + json.dumps(settings), "-fps=100"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for_line(self, text):
        while True:
            try:
                line = self.lines.get(timeout=START_TIMEOUT_S)
            except queue.Empty:
                raise AssertionError(f"no line with {text!r} in time; saw {self.seen}")
            if line is None:
                raise AssertionError(f"Qalt ended before {text!r}; saw {self.seen}")
            self.seen.append(line)
            if text in line:
                return

    def end(self, signum):
        self.proc.send_signal(signum)
        try:
            return self.proc.wait(timeout=EXIT_TIMEOUT_S)
        finally:
            self.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.home.cleanup()


class QaltRunTest(unittest.TestCase):
    def test_starts_and_ends_cleanly_on_either_signal(self):
        cases = [
            ("computer vision", {"SimMode": "ComputerVision"}, "Press F1 to see help",
             signal.SIGTERM),
            ("computer vision", {"SimMode": "ComputerVision"}, "Press F1 to see help",
             signal.SIGINT),
            ("RPC switched off", {"SimMode": "ComputerVision", "EnableRpc": False},
             "API server is disabled in settings", signal.SIGTERM),
            # A start-up failure builds no simulation, yet the process keeps running.
            ("unknown sim mode", {"SimMode": "Boat"}, "Error at startup: Unknown SimMode: Boat",
             signal.SIGTERM),
        ]
        for name, settings, line, signum in cases:
            with self.subTest(name, signal=signum.name):
                run = QaltProcess(dict({"SettingsVersion": 1.2}, **settings))
                try:
                    run.wait_for_line(line)
                    self.assertIsNone(run.proc.poll(), "Qalt must still run")
                finally:
                    status = run.end(signum)
                self.assertEqual(status, 0)

    def test_missing_content_is_a_fatal_start_up_error(self):
        # A copy far from any Content folder.
        with tempfile.TemporaryDirectory() as alone:
            program = shutil.copy(QALT, alone)
            run = QaltProcess({"SettingsVersion": 1.2, "SimMode": "ComputerVision"}, program)
            try:
                status = run.proc.wait(timeout=START_TIMEOUT_S)
                error = run.proc.stderr.read()
            finally:
                run.close()
        self.assertNotEqual(status, 0)
        self.assertIn("assets.json", error)


if __name__ == "__main__":
    QALT = sys.argv.pop(1)
    unittest.main()
