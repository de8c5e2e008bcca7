#!/usr/bin/env python3
"""A running Qalt in car mode, driven by an independent msgpack-RPC client over the general
methods: the car is listed and sits at the player start, takes API control, is set down elsewhere
and settles there on its wheels, is reset to its start, and the run ends cleanly on SIGTERM.
Usage: car_rpc_process_test.py PATH_TO_QALT"""

import signal
import sys
import time
import unittest

import qalt_process_test as qalt

# Bounds on waits in wall time, generous for a sanitizer build on a loaded machine.
WAIT_S = 120
POLL_S = 0.05


def ned(vector):
    return [vector[k] for k in ("x_val", "y_val", "z_val")]


def pose(x, y, z):
    return {"position": {"x_val": float(x), "y_val": float(y), "z_val": float(z)},
            "orientation": {"w_val": 1.0, "x_val": 0.0, "y_val": 0.0, "z_val": 0.0}}


class CarRpcProcessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_ = qalt.QaltProcess({"SimMode": "Car"})
        try:
            cls.client = qalt.QaltRpcTest().connect(cls.run_)
        except BaseException:
            cls.run_.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        status = cls.run_.end(signal.SIGTERM, timeout=qalt.TERM_EXIT_S)
        assert status == 0, f"Qalt exited with status {status}"

    def ok(self, method, *params):
        error, result = self.client.call(method, *params)
        self.assertIsNone(error, f"{method}{params!r}")
        return result

    def settled_position(self):
        """Where the car comes to rest on its wheels."""
        deadline = time.monotonic() + WAIT_S
        still = 0
        while still < 10:
            time.sleep(POLL_S)
            kinematics = self.ok("simGetGroundTruthKinematics", "")
            speed = sum(v * v for v in ned(kinematics["linear_velocity"])) ** 0.5
            # The wheels on their suspension keep a few millimetres per second of jitter.
            still = still + 1 if speed < 0.05 else 0
            if time.monotonic() > deadline:
                raise AssertionError(f"never came to rest: {kinematics}")
        return ned(self.ok("simGetVehiclePose", "")["position"])

    def test_the_car_is_set_down_elsewhere_settles_there_and_resets_to_its_start(self):
        self.assertEqual(self.ok("listVehicles"), ["PhysXCar"])
        self.assertFalse(self.ok("isApiControlEnabled", ""))
        self.assertIsNone(self.ok("enableApiControl", True, "PhysXCar"))
        self.assertTrue(self.ok("isApiControlEnabled", ""))

        # The player start is the vehicle's NED origin.
        start = self.settled_position()
        self.assertAlmostEqual(start[0], 0, delta=0.05)
        self.assertAlmostEqual(start[1], 0, delta=0.05)

        # Set down 4 m east and 1 m up, it falls onto its wheels there.
        self.assertIsNone(self.ok("simSetVehiclePose", pose(0, 4, start[2] - 1), True, ""))
        landed = self.settled_position()
        self.assertAlmostEqual(landed[1], 4, delta=0.1)
        self.assertAlmostEqual(landed[2], start[2], delta=0.05)

        self.assertIsNone(self.ok("reset"))
        back = self.settled_position()
        for got, want in zip(back, start):
            self.assertAlmostEqual(got, want, delta=0.05)

    def test_a_timed_run_returns_at_once_and_the_game_pauses_after_it(self):
        self.assertIsNone(self.ok("simPause", True))
        self.assertTrue(self.ok("simIsPaused"))
        self.assertIsNone(self.ok("simContinueForTime", 0.2))
        deadline = time.monotonic() + WAIT_S
        while not self.ok("simIsPaused"):
            self.assertLess(time.monotonic(), deadline, "the timed run never ended")
            time.sleep(POLL_S)
        self.assertIsNone(self.ok("simPause", False))
        self.assertFalse(self.ok("simIsPaused"))


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
