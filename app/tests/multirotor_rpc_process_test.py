#!/usr/bin/env python3
"""Flies the default simple-flight quad of a running Qalt through the multirotor RPC methods, as a
client program would: take-off, a move, landing and disarming, then a flight into the Cube watched
from a second connection. Usage: multirotor_rpc_process_test.py PATH_TO_QALT"""

import signal
import sys
import time
import unittest

import qalt_process_test as qalt

# The Cube of the default world stands 9 to 11 m north of the player start, 2 m tall.
CUBE_FACE_NORTH_M = 9.0
# Bounds on waits in wall time, generous for a sanitizer build on a loaded machine; the flight
# itself runs on simulated time.
WAIT_S = 120
POLL_S = 0.05


def ned(vector):
    return [vector[k] for k in ("x_val", "y_val", "z_val")]


class MultirotorRpcProcessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_ = qalt.QaltProcess({})
        try:
            cls.client = qalt.QaltRpcTest().connect(cls.run_)
            cls.watcher = qalt.QaltRpcTest().connect(cls.run_)
        except BaseException:
            cls.run_.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.watcher.close()
        status = cls.run_.end(signal.SIGTERM, timeout=qalt.TERM_EXIT_S)
        assert status == 0, f"Qalt exited with status {status}"

    def ok(self, method, *params, client=None):
        error, result = (client or self.client).call(method, *params)
        self.assertIsNone(error, f"{method}{params!r}")
        return result

    def state(self):
        return self.ok("getMultirotorState", "")

    def position(self):
        return ned(self.state()["kinematics_estimated"]["position"])

    def wait_until_landed_at_rest(self):
        deadline = time.monotonic() + WAIT_S
        while True:
            time.sleep(POLL_S)
            kinematics = self.ok("simGetGroundTruthKinematics", "")
            speed = sum(v * v for v in ned(kinematics["linear_velocity"])) ** 0.5
            if speed < 1e-3 and kinematics["position"]["z_val"] > 0.5:
                return ned(kinematics["position"])
            if time.monotonic() > deadline:
                raise AssertionError(f"never came to rest: {kinematics}")

    def test_a_flight_and_a_collision_seen_from_a_second_connection(self):
        start = self.wait_until_landed_at_rest()
        self.assertEqual(self.state()["landed_state"], 0)
        self.assertIsNone(self.ok("enableApiControl", True, ""))
        self.assertTrue(self.ok("armDisarm", True, ""))

        # Take-off: the firmware's 2 m climb, held within its tolerance of the end point.
        self.assertIsInstance(self.ok("takeoff", 20.0, ""), bool)
        flying = self.state()
        self.assertEqual(flying["landed_state"], 1)
        climb = start[2] - ned(flying["kinematics_estimated"]["position"])[2]
        self.assertGreater(climb, 1.3)
        self.assertLess(climb, 2.1)

        # Five metres north at 2 m/s, at the take-off height.
        here = self.position()
        goal = [here[0] + 5, here[1], here[2]]
        self.assertTrue(self.ok("moveToPosition", goal[0], goal[1], goal[2], 2.0, 30.0, 0,
                                {"is_rate": True, "yaw_or_rate": 0.0}, -1.0, 1.0, ""))
        # The move sends no stop at the end: the firmware's hover takes over, overshoots and
        # settles back near the goal.
        deadline = time.monotonic() + WAIT_S
        while True:
            kinematics = self.state()["kinematics_estimated"]
            arrived = ned(kinematics["position"])
            miss = sum((a - g) ** 2 for a, g in zip(arrived, goal)) ** 0.5
            speed = sum(v * v for v in ned(kinematics["linear_velocity"])) ** 0.5
            if miss < 0.3 and speed < 0.05:
                break
            self.assertLess(time.monotonic(), deadline, f"settled at {arrived}, goal {goal}")
            time.sleep(POLL_S)

        # Landing returns to the ground's height; disarmed, the vehicle reports landed.
        self.assertTrue(self.ok("land", 60.0, ""))
        self.assertLess(abs(self.position()[2] - start[2]), 0.1)
        self.assertTrue(self.ok("armDisarm", False, ""))
        deadline = time.monotonic() + WAIT_S
        while self.state()["landed_state"] != 0:
            self.assertLess(time.monotonic(), deadline, "still flying after disarming")
            time.sleep(POLL_S)
        later = self.state()["timestamp"]
        self.assertGreater(later, flying["timestamp"])

        # A second flight straight into the Cube; a second connection sees the hit.
        self.assertTrue(self.ok("armDisarm", True, ""))
        self.ok("takeoff", 20.0, "")
        here = self.position()
        self.ok("moveToPosition", CUBE_FACE_NORTH_M + 3, here[1], here[2], 2.0, 15.0, 0,
                {"is_rate": True, "yaw_or_rate": 0.0}, -1.0, 1.0, "")
        collision = self.ok("getMultirotorState", "", client=self.watcher)["collision"]
        self.assertTrue(collision["has_collided"], collision)
        self.assertEqual(collision["object_name"], "Cube")
        self.assertLess(self.position()[0], CUBE_FACE_NORTH_M)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
