#!/usr/bin/env python3
"""Qalt's arguments as a person types them: -h or --help prints the usage and ends, an argument
Qalt does not know ends it before anything starts, with the usage on standard error and status
2, and neither writes a settings file. Usage: command_line_process_test.py PATH_TO_QALT"""

import os
import subprocess
import sys
import tempfile
import unittest

import qalt_process_test as qalt

# What the usage must tell: every option, where settings and content are looked for.
USAGE_PARTS = ["Usage: Qalt", "-settings=PATH_OR_JSON", "-fps=N", "-h, --help",
               "Settings come from the first of:", "Documents/Vonrel/settings.json",
               "$QALT_CONTENT_DIR", "README.md#settings"]


def run_to_end(arguments, env=None):
    """(status, stdout, stderr, whatever Qalt left in its home folder) of a run that must end by
    itself."""
    with tempfile.TemporaryDirectory() as home:
        environment = dict(os.environ, HOME=home)
        environment.pop("QALT_CONTENT_DIR", None)
        environment.update(env or {})
        done = subprocess.run([qalt.QALT] + arguments, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, env=environment, cwd=home,
                              timeout=qalt.START_TIMEOUT_S)
        left = sorted(os.listdir(home))
    return done.returncode, done.stdout, done.stderr, left


class CommandLineProcessTest(unittest.TestCase):
    def test_help_prints_the_usage_on_standard_output_and_ends(self):
        for argument in ("-h", "--help"):
            with self.subTest(argument):
                status, stdout, stderr, left = run_to_end(
                    ["-fps=30", argument], env={"QALT_CONTENT_DIR": "/nowhere"})
                self.assertEqual((status, stderr, left), (0, "", []))
                for part in USAGE_PARTS + ['now "/nowhere"']:
                    self.assertIn(part, stdout)

    def test_an_unknown_argument_ends_the_run_with_the_usage_on_standard_error(self):
        cases = [
            (["-settings", "my.json"], "-settings", "did you mean -settings=PATH_OR_JSON?"),
            (["--settings=my.json"], "--settings=my.json", "did you mean -settings=PATH_OR_JSON?"),
            (["-fps", "30"], "-fps", "did you mean -fps=N?"),
            (["my.json"], "my.json", None),
            (['-settings={"SimMode": "Car"}', "-bogus"], "-bogus", None),
        ]
        for arguments, unknown, hint in cases:
            with self.subTest(arguments):
                status, stdout, stderr, left = run_to_end(arguments)
                self.assertEqual((status, stdout, left), (2, "", []))
                first = stderr.splitlines()[0]
                self.assertEqual(first, f'Qalt: unknown argument "{unknown}"' +
                                 (f": {hint}" if hint else ""))
                for part in USAGE_PARTS:
                    self.assertIn(part, stderr)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
