#!/usr/bin/env python3
"""A gamepad drives the car of a running Qalt through the car's gamepad bindings: the right
trigger is the throttle, the left stick steers, the left trigger brakes with its analogue value,
and pulling the gamepad out lets go of them all. The gamepad is played through the Linux event
interface by a preloaded library (fake_gamepad_preload.c) that shows Qalt a FIFO as a gamepad;
the test writes the pad's events into the FIFO as the kernel would.
Usage: gamepad_process_test.py PATH_TO_QALT PATH_TO_FAKE_GAMEPAD_LIBRARY"""

import math
import os
import signal
import struct
import sys
import tempfile
import unittest

import qalt_process_test as qalt

FAKE_GAMEPAD = None
# Bounds on waits in wall time, generous for a loaded machine.
WAIT_S = 120
# Event types and codes of the Linux event interface.
EV_SYN, EV_ABS = 0, 3
SYN_REPORT = 0
ABS_X, ABS_Z, ABS_RZ = 0, 2, 5
STICK_MAX, TRIGGER_MAX = 32767, 255


def yaw(orientation):
    """Heading (radians, clockwise from north seen from above) of a NED orientation."""
    w, x, y, z = (orientation[k] for k in ("w_val", "x_val", "y_val", "z_val"))
    return math.atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z))


class FakeGamepad:
    """The FIFO the preloaded library shows Qalt as a gamepad, in a folder of its own."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, "event0")
        os.mkfifo(self.path)
        # Opened for reading too, so that it never blocks and stays open while Qalt opens and
        # closes it.
        self.fd = os.open(self.path, os.O_RDWR | os.O_NONBLOCK)

    def set(self, **axes):
        """Moves the named axes (codes by name) to their device values, in one report."""
        events = b"".join(struct.pack("qqHHi", 0, 0, EV_ABS, code, value)
                          for code, value in ((globals()[name], v) for name, v in axes.items()))
        os.write(self.fd, events + struct.pack("qqHHi", 0, 0, EV_SYN, SYN_REPORT, 0))

    def unplug(self):
        os.unlink(self.path)

    def close(self):
        os.close(self.fd)
        self.folder.cleanup()


class GamepadProcessTest(qalt.RpcTestCase):
    def setUp(self):
        self.pad = FakeGamepad()
        self.addCleanup(self.pad.close)
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ["LD_PRELOAD"] = FAKE_GAMEPAD
        os.environ["QALT_FAKE_INPUT_DIR"] = self.pad.folder.name
        # A sanitized Qalt: its runtime need not be the first library.
        os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + \
            ":verify_asan_link_order=0"
        # South of the player start, facing north over open ground.
        self.run_ = qalt.QaltProcess({"SimMode": "Car", "Vehicles": {"Car": {
            "VehicleType": "PhysXCar", "X": -30, "Y": 0, "Z": 0}}})
        self.addCleanup(self.run_.close)
        self.client = qalt.QaltRpcTest().connect(self.run_)
        self.addCleanup(self.client.close)

    def controls(self):
        return self.ok("getCarControls", "")

    def state(self):
        return self.ok("getCarState", "")

    def wait(self, read, done, what):
        return qalt.wait_until(read, done, lambda value: f"{what}: {value}", WAIT_S)

    def test_the_triggers_and_the_left_stick_drive_the_car_until_the_pad_is_pulled_out(self):
        # The right trigger is the throttle: the car drives forward.
        self.pad.set(ABS_RZ=TRIGGER_MAX)
        self.wait(self.controls, lambda c: c["throttle"] == 1.0, "no throttle from the trigger")
        driving = self.wait(self.state, lambda s: s["speed"] > 3.0, "the car never drove")
        self.assertGreaterEqual(driving["gear"], 1)

        # The left stick full right steers full right: the car turns clockwise.
        start = yaw(self.state()["kinematics_estimated"]["orientation"])
        self.pad.set(ABS_X=STICK_MAX)
        self.wait(self.controls, lambda c: c["steering"] == 1.0, "no steering from the stick")
        self.wait(lambda: yaw(self.state()["kinematics_estimated"]["orientation"]),
                  lambda heading: math.sin(heading - start) > 0.5, "the car never turned right")

        # Off the throttle and the stick back, the left trigger brakes: half pulled, half the
        # brake; fully, the car stops.
        self.pad.set(ABS_RZ=0, ABS_X=0, ABS_Z=128)
        half = self.wait(self.controls, lambda c: c["throttle"] == 0.0 and c["brake"] > 0,
                         "no brake from the trigger")
        self.assertAlmostEqual(half["brake"], 128 / TRIGGER_MAX, delta=0.01)
        self.assertEqual(half["steering"], 0.0)
        self.pad.set(ABS_Z=TRIGGER_MAX)
        self.wait(self.controls, lambda c: c["brake"] == 1.0, "no full brake from the trigger")
        self.wait(self.state, lambda s: abs(s["speed"]) < 0.05, "the car never stopped")

        # Pulled out with the throttle held, the pad lets go of it.
        self.pad.set(ABS_Z=0, ABS_RZ=TRIGGER_MAX)
        self.wait(self.controls, lambda c: c["throttle"] == 1.0, "no throttle again")
        self.pad.unplug()
        self.wait(self.controls, lambda c: c["throttle"] == 0.0,
                  "the throttle stayed on with the pad pulled out")
        self.assertIsNone(self.run_.proc.poll(), "Qalt must still run")
        self.assertEqual(self.run_.end(signal.SIGTERM), 0)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    FAKE_GAMEPAD = sys.argv.pop(1)
    unittest.main()
