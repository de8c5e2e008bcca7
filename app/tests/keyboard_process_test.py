#!/usr/bin/env python3
"""The keyboard of a running Qalt started from a terminal, played through a pseudo-terminal as a
person at it would type: the terminal goes to raw mode while Qalt runs and is as it was after
SIGTERM; in car mode the manual-view key hands the external camera to the keyboard (Page Up then
lifts it, which it does not before) and the arrow keys drive the car; in computer-vision mode
the arrow keys fly the camera body; without a window F1 prints the key help, ";" the report and
"t" which trace lines are on. Usage: keyboard_process_test.py PATH_TO_QALT"""

import os
import pty
import signal
import sys
import termios
import unittest

import qalt_process_test as qalt

# Bounds on waits in wall time, generous for a loaded machine.
WAIT_S = 120
UP = b"\x1b[A"
F1 = b"\x1bOP"
PAGE_UP = b"\x1b[5~"


class TerminalRun:
    """A Qalt whose standard input is the far side of a pseudo-terminal; keys are typed into the
    near side. Keys are typed again and again while a condition is waited for, as a terminal
    repeats a held key."""

    def __init__(self, settings):
        self.near, self.far = pty.openpty()
        self.cooked = termios.tcgetattr(self.far)
        self.run = qalt.QaltProcess(settings, stdin=self.far)
        try:
            self.client = qalt.QaltRpcTest().connect(self.run)
            qalt.wait_until(lambda: termios.tcgetattr(self.far), self.is_raw,
                            "the terminal never went to raw mode", WAIT_S)
        except BaseException:
            self.close()
            raise

    @staticmethod
    def is_raw(attrs):
        return not attrs[3] & (termios.ICANON | termios.ECHO)

    def call(self, method, *params):
        error, result = self.client.call(method, *params)
        assert error is None, f"{method}{params!r}: {error}"
        return result

    def type_until(self, keys, read, done, what):
        def typed_then_read():
            os.write(self.near, keys)
            return read()
        return qalt.wait_until(typed_then_read, done, what, WAIT_S)

    def sim_seconds(self):
        return self.call("getCarState", "")["timestamp"] * 1e-9

    def end(self):
        """Exit status after SIGTERM, and the terminal's attributes then."""
        self.client.close()
        status = self.run.end(signal.SIGTERM, timeout=qalt.EXIT_TIMEOUT_S)
        return status, termios.tcgetattr(self.far)

    def close(self):
        self.run.close()
        os.close(self.near)
        os.close(self.far)


def camera_z(run):
    """The external camera's height as NED z (metres, negative up)."""
    return run.call("simGetObjectPose", "ExternalCamera")["position"]["z_val"]


class KeyboardProcessTest(unittest.TestCase):
    def end_and_check_terminal(self, run):
        status, attrs = run.end()
        self.assertEqual(status, 0)
        self.assertEqual(attrs, run.cooked, "the terminal is not as it was before Qalt ran")

    def test_car_view_key_and_arrows_then_the_terminal_is_given_back(self):
        run = TerminalRun({"SimMode": "Car", "ViewMode": "FlyWithMe"})
        try:
            # The car settles on its wheels and the external camera follows it to a stand.
            def settled():
                state = run.call("getCarState", "")
                return state["speed"], camera_z(run), run.sim_seconds()

            samples = []

            def still(sample):
                samples.append(sample)
                old = [s for s in samples if s[2] <= sample[2] - 1.0]
                return bool(old) and abs(sample[0]) < 0.05 and abs(old[-1][1] - sample[1]) < 0.01

            _, start_z, start_s = qalt.wait_until(settled, still, "the car never settled", WAIT_S)

            # Follow view: Page Up has no binding yet and the camera stays where it is for a
            # second of simulated time.
            after = run.type_until(PAGE_UP, lambda: (camera_z(run), run.sim_seconds()),
                                   lambda v: v[1] > start_s + 1.0, "no simulated second passed")
            self.assertAlmostEqual(after[0], start_z, delta=0.01)

            # The manual view ("M", acting as the key comes up) gives the camera to the keyboard.
            os.write(run.near, b"m")
            run.type_until(PAGE_UP, lambda: camera_z(run), lambda z: z < start_z - 1.0,
                           lambda z: f"the camera never rose in the manual view: z {z}")

            # The arrow keys drive the car.
            state = run.type_until(UP, lambda: run.call("getCarState", ""),
                                   lambda s: s["speed"] > 1.0,
                                   lambda s: f"the car never drove: {s}")
            self.assertEqual(state["gear"], 1)
            self.end_and_check_terminal(run)
        finally:
            run.close()

    def test_computer_vision_body_flies_forward_on_the_up_arrow(self):
        run = TerminalRun({"SimMode": "ComputerVision"})
        try:
            def north():
                return run.call("simGetVehiclePose", "")["position"]["x_val"]

            start = north()
            run.type_until(UP, north, lambda x: x > start + 1.0,
                           lambda x: f"the camera body never flew forward: {x} from {start}")
            self.end_and_check_terminal(run)
        finally:
            run.close()

    def test_without_a_window_f1_prints_the_key_help_and_semicolon_the_report(self):
        run = TerminalRun({"SimMode": "ComputerVision"})
        try:
            os.write(run.near, F1)
            run.run.wait_for_line("Keys:")
            run.run.wait_for_line("show or hide this help")
            os.write(run.near, b";")
            run.run.wait_for_line("Report:")
            run.run.wait_for_line("Vehicle: ComputerVision")
            os.write(run.near, b"t")
            run.run.wait_for_line("Trace lines: ComputerVision on")
            self.end_and_check_terminal(run)
        finally:
            run.close()


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
