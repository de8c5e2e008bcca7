#!/usr/bin/env python3
"""What a running Qalt prints for a person at the terminal: each on-screen line once while its
text stays the same, each log line once, the address and port the RPC server listens on, and a
short, calm start. Usage: console_output_process_test.py PATH_TO_QALT"""

import re
import signal
import socket
import sys
import threading
import time
import unittest

import msgpack

import qalt_process_test as qalt

# The first stretch of a run whose standard output is counted, and the count it must stay under.
# A slow machine runs fewer frames, so it prints fewer lines: the bound holds however slow it is.
WINDOW_S = 30
MAX_LINES = 50
LISTENING = re.compile(r"^RPC server: listening on (\S+) port (\d+)$")
# Words that make a person at the terminal think something went wrong.
ALARMING = re.compile(r"\b(error|fail\w*|cannot|can't|unable|warning|exception)\b", re.I)
CHOOSER_TEXT = "Would you like to use car simulation? Choose no to use quadrotor simulation."


def ping(address, port):
    """The answer of "ping" from the server at the address, over a plain socket."""
    with socket.create_connection((address, port), timeout=qalt.START_TIMEOUT_S) as sock:
        sock.sendall(msgpack.packb([0, 1, "ping", []]))
        unpacker = msgpack.Unpacker(raw=False)
        while True:
            for reply in unpacker:
                return reply
            chunk = sock.recv(65536)
            if not chunk:
                raise ConnectionError("the server closed the connection")
            unpacker.feed(chunk)


class Run:
    """One Qalt with both of its output streams read to the end, standard output with the time
    each line was read."""

    def __init__(self, settings):
        self.started = time.monotonic()
        self.qalt = qalt.QaltProcess(settings)
        self.stdout = []  # (seconds since the start, line)
        self.stderr = []
        self.readers = [threading.Thread(target=self._read_stdout, daemon=True),
                        threading.Thread(target=self._read_stderr, daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read_stdout(self):
        while (line := self.qalt.lines.get()) is not None:
            self.stdout.append((time.monotonic() - self.started, line))

    def _read_stderr(self):
        while (line := self.qalt.stderr.lines.get()) is not None:
            self.stderr.append(line)

    def _listening_read_at(self):
        if self.qalt.proc.poll() is not None:
            raise AssertionError(f"Qalt ended early; saw {self.stdout}; stderr {self.stderr}")
        return next((t for t, line in list(self.stdout) if LISTENING.match(line)), None)

    def first_lines(self):
        """The standard output of the first WINDOW_S seconds, and the listening line. The window
        stretches to that line when it comes later, since a slow start is no fault."""
        listening_at = qalt.wait_until(
            self._listening_read_at, done=lambda t: t is not None,
            what=lambda _: f"no listening line in time; saw {self.stdout}")
        time.sleep(max(0.0, self.started + WINDOW_S - time.monotonic()))
        window = [line for t, line in list(self.stdout) if t <= max(WINDOW_S, listening_at)]
        return window, next(LISTENING.match(line) for line in window if LISTENING.match(line))

    def end(self):
        """The exit status on SIGTERM; both streams are then read to their end."""
        try:
            self.qalt.proc.send_signal(signal.SIGTERM)
            status = self.qalt.proc.wait(timeout=qalt.EXIT_TIMEOUT_S)
            for reader in self.readers:
                reader.join(timeout=qalt.START_TIMEOUT_S)
            return status
        finally:
            self.qalt.close()


class ConsoleOutputTest(unittest.TestCase):
    def test_each_mode_prints_a_short_calm_start_with_no_line_twice(self):
        cases = [
            # No "SimMode": the chooser's dialog picks the multirotor.
            ("default", {}, "127.0.0.1"),
            ("car", {"SimMode": "Car"}, "127.0.0.1"),
            ("computer vision on another loopback address",
             {"SimMode": "ComputerVision", "LocalHostIp": "127.0.0.2"}, "127.0.0.2"),
        ]
        # All at once, so the windows overlap.
        runs = []
        try:
            for _, settings, _ in cases:
                runs.append(Run(settings))
            for (name, _, address), run in zip(cases, runs):
                with self.subTest(name):
                    self.check_run(run, address, chooser=name == "default")
        finally:
            for run in runs:
                run.qalt.close()

    def check_run(self, run, address, chooser):
        window, listening = run.first_lines()
        # Where the server listens, and a client that connects there is answered.
        self.assertEqual(listening.groups(), (address, str(run.qalt.port)))
        self.assertEqual(ping(address, run.qalt.port), [1, 1, None, True])
        self.assertLess(len(window), MAX_LINES, "\n".join(window[:MAX_LINES]))

        status = run.end()
        self.assertEqual(status, 0, run.stderr)
        stdout = [line for _, line in run.stdout]
        both = stdout + run.stderr
        # A status line re-posted every frame, or one message printed by two layers, would
        # show here.
        for before, after in zip(stdout, stdout[1:]):
            self.assertNotEqual(before, after, "\n".join(stdout[:MAX_LINES]))
        for line in filter(None, stdout):
            echoes = [e for e in run.stderr if e == line or e.endswith(": " + line)]
            self.assertEqual(echoes, [], f"{line!r} printed on both streams")
        shown = "\n".join(both[:MAX_LINES])
        self.assertEqual(sum(LISTENING.match(line) is not None for line in stdout), 1, shown)
        self.assertEqual(sum("Loaded settings from commandline: " in line for line in both), 1,
                         shown)
        # The chooser asks when no sim mode is set: its question is printed once, as it stands.
        self.assertEqual(sum(CHOOSER_TEXT in line for line in both), 1 if chooser else 0, shown)
        alarming = [line for line in both if ALARMING.search(line)]
        self.assertEqual(alarming, [], shown)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
