#!/usr/bin/env python3
"""A method of another sim mode called on a running Qalt (a car asked to take off): the error
says which mode the method belongs to and which mode runs, and Qalt goes on serving.
Usage: other_mode_methods_process_test.py PATH_TO_QALT"""

import signal
import sys
import unittest

import qalt_process_test as qalt

NOT_FOUND = "rpclib: server could not find function '{}' with argument count {}."
NOTE = (" '{}' is a method of the {} sim mode, and the sim mode running is {} (\"SimMode\" in "
        "the settings chooses it).")


class OtherModeMethodsProcessTest(unittest.TestCase):
    def test_a_method_of_another_mode_names_its_mode_and_the_running_one(self):
        cases = [
            ("Car", "takeoff", [20, ""], "Multirotor"),
            ("ComputerVision", "moveToPosition", [0, 0, -3, 1, 10, 0, {}, -1, 1, ""],
             "Multirotor"),
            ("Multirotor", "getCarState", [""], "Car"),
            ("ComputerVision", "setCarControls", [{}, ""], "Car"),
        ]
        for running, method, params, owner in cases:
            with self.subTest(running=running, method=method):
                run = qalt.QaltProcess({"SimMode": running})
                try:
                    client = qalt.QaltRpcTest().connect(run)
                    error, _ = client.call(method, *params)
                    self.assertEqual(error, NOT_FOUND.format(method, len(params)) +
                                     NOTE.format(method, owner, running))
                    # A name no mode serves gets the plain answer.
                    error, _ = client.call("noSuchMethod", 1)
                    self.assertEqual(error, NOT_FOUND.format("noSuchMethod", 1))
                    self.assertEqual(client.call("ping"), (None, True))
                    client.close()
                finally:
                    self.assertEqual(run.end(signal.SIGTERM), 0)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
