#!/usr/bin/env python3
"""The HUD of a running Qalt as the person at the screen sees it on the console: its widget made
without complaint, the dialog of a sim mode without vehicles, and the settings' warnings as
on-screen lines and errors as "settings.json" dialogs. Usage: hud_process_test.py PATH_TO_QALT"""

import json
import os
import signal
import sys
import tempfile
import unittest

import qalt_process_test as qalt

NO_VEHICLES = ("There were no compatible vehicles created for current SimMode! Check your "
               "settings.json.")
OLD_VERSION = ("You are using newer version of Vonrel with older version of settings.json. You "
               "should delete your settings.json file and restart Vonrel.")
# Settings given as text have no file to delete.
OLD_VERSION_TEXT = ('The settings given with -settings= have "SettingsVersion" 1: set '
                    '"SettingsVersion": 1.2 (see ')
CHOOSER = ('Message dialog "Choose Vehicle": Would you like to use car simulation? Choose no to '
           'use quadrotor simulation. (answered No)')
# Printed on screen once the test asks, so that every line of the start-up came before it.
MARKER = "hud process test: start-up seen"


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
            # No "SimMode": the chooser's dialog, a question, which says the answer it took.
            run.wait_for_line(CHOOSER)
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
        try:
            run.wait_for_line(NO_VEHICLES)
            run.wait_for_error_line('Message dialog "Error": ' + NO_VEHICLES)
            # The run goes on, with its widget.
            lines = self.start_up_lines(run)
        finally:
            status = run.end(signal.SIGTERM)
        self.assertEqual(status, 0)
        self.assertFalse([line for line in lines if "Cannot instantiate" in line], lines)

    def test_settings_warnings_go_on_screen_and_errors_into_settings_dialogs(self):
        settings = {"SettingsVersion": 1.0, "SimMode": "ComputerVision", "ViewMode": "Bogus",
                    "ApiServerPort": qalt.free_port()}
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "settings.json"), "w") as settings_file:
                json.dump(settings, settings_file)
            # Given as text, then as the file in the folder it was started from.
            starts = [("as text", settings, None, OLD_VERSION_TEXT),
                      ("in a file", None, folder, OLD_VERSION)]
            for name, given, cwd, warning in starts:
                with self.subTest(name):
                    run = qalt.QaltProcess(given, cwd=cwd)
                    run.port = settings["ApiServerPort"]
                    try:
                        run.wait_for_line(warning)
                        run.wait_for_error_line('Message dialog "settings.json": ViewMode setting '
                                                'is not recognized: Bogus')
                        lines = self.start_up_lines(run)
                    finally:
                        status = run.end(signal.SIGTERM)
                    self.assertEqual(status, 0)
                    # The console stand-in's form of the dialog is gone: the engine showed it.
                    self.assertFalse([line for line in lines if "(answered OK)" in line], lines)

if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
