#!/usr/bin/env python3
"""The HUD of a running Qalt as the person at the screen sees it on the console: its widget made
without complaint, the dialog of a sim mode without vehicles, and the settings' warnings as
on-screen lines and errors as "settings.json" dialogs. Usage: hud_process_test.py PATH_TO_QALT"""

import queue
import signal
import sys
import threading
import unittest

import qalt_process_test as qalt

NO_VEHICLES = ("There were no compatible vehicles created for current SimMode! Check your "
               "settings.json.")
OLD_VERSION = ("You are using newer version of Vonrel with older version of settings.json. You "
               "should delete your settings.json file and restart Vonrel.")
# Printed on screen once the test asks, so that every line of the start-up came before it.
MARKER = "hud process test: start-up seen"


class StderrLines:
    """A run's standard error (where the engine log and its dialogs go), read on a thread."""

    def __init__(self, run):
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(run.proc.stderr,), daemon=True).start()

    def _read(self, stream):
        try:
            for line in stream:
                self.lines.put(line.rstrip("\n"))
        except (OSError, ValueError):
            pass  # closed as the run ends
        self.lines.put(None)

    def wait_for_line(self, text):
        while True:
            try:
                line = self.lines.get(timeout=qalt.START_TIMEOUT_S)
            except queue.Empty:
                raise AssertionError(f"no error line with {text!r} in time; saw {self.seen}")
            if line is None:
                raise AssertionError(f"Qalt ended before {text!r}; saw {self.seen}")
            self.seen.append(line)
            if text in line:
                return


class HudProcessTest(unittest.TestCase):
    def start_up_lines(self, run):
        """Every stdout line of the start-up: the server starts after the HUD made its widget,
        so all of them come before an on-screen line asked for over RPC."""
        client = qalt.QaltRpcTest().connect(run)
        try:
            self.assertEqual(client.call("simPrintLogMessage", MARKER, "", 0), (None, None))
            run.wait_for_line(MARKER)
            self.assertEqual(client.call("ping"), (None, True))
        finally:
            client.close()
        return list(run.seen)

    def test_default_settings_make_the_widget_without_complaint(self):
        run = qalt.QaltProcess({})
        try:
            lines = self.start_up_lines(run)
        finally:
            status = run.end(signal.SIGTERM)
        self.assertEqual(status, 0)
        self.assertFalse([line for line in lines if "Cannot instantiate" in line], lines)
        self.assertFalse([line for line in lines if NO_VEHICLES in line], lines)

    def test_a_sim_mode_without_vehicles_says_so_on_screen_and_in_a_dialog(self):
        run = qalt.QaltProcess({"SimMode": "ComputerVision",
                                "Vehicles": {"Idle": {"VehicleType": "ComputerVision",
                                                      "AutoCreate": False}}})
        errors = StderrLines(run)
        try:
            run.wait_for_line(NO_VEHICLES)
            errors.wait_for_line('Message dialog "Error": ' + NO_VEHICLES)
            # The run goes on, with its widget.
            lines = self.start_up_lines(run)
        finally:
            status = run.end(signal.SIGTERM)
        self.assertEqual(status, 0)
        self.assertFalse([line for line in lines if "Cannot instantiate" in line], lines)

    def test_settings_warnings_go_on_screen_and_errors_into_settings_dialogs(self):
        run = qalt.QaltProcess({"SettingsVersion": 1.0, "SimMode": "ComputerVision",
                                "ViewMode": "Bogus"})
        errors = StderrLines(run)
        try:
            run.wait_for_line(OLD_VERSION)
            errors.wait_for_line(
                'Message dialog "settings.json": ViewMode setting is not recognized: Bogus')
            lines = self.start_up_lines(run)
        finally:
            status = run.end(signal.SIGTERM)
        self.assertEqual(status, 0)
        # The console stand-in's form of the dialog is gone: the engine showed it.
        self.assertFalse([line for line in lines if "(answered OK)" in line], lines)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
