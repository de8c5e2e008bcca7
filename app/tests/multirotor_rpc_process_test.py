#!/usr/bin/env python3
"""Flies the default simple-flight quad of a running Qalt through the multirotor RPC methods, as a
client program would: take-off, a move, landing and disarming, then a flight into the Cube watched
from a second connection; pauses it and runs it for a time and for frames; adds a vehicle while
it runs; and runs a second Qalt at ten times wall time. Usage:
multirotor_rpc_process_test.py PATH_TO_QALT"""

import signal
import sys
import time
import unittest

import qalt_process_test as qalt

# The Cube of the default world stands 9 to 11 m north of the player start, 2 m tall, its
# middle at the player start's height.
CUBE_FACE_NORTH_M = 9.0
CUBE_MIDDLE_Z_M = 0.0
# Bounds on waits in wall time, generous for a sanitizer build on a loaded machine; the flight
# itself runs on simulated time.
WAIT_S = 120
POLL_S = qalt.POLL_S
# The multirotor physics world's period, by which the stepped clock advances each step.
PHYSICS_STEP_S = 0.003


class MultirotorRpcProcessTest(qalt.RunningQaltTest):
    EXIT_S = qalt.TERM_EXIT_S

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.watcher = qalt.QaltRpcTest().connect(cls.run_)
        except BaseException:
            cls.client.close()
            cls.run_.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.watcher.close()
        super().tearDownClass()

    def state(self):
        return self.ok("getMultirotorState", "")

    def position(self, vehicle=""):
        return qalt.xyz(self.ok("getMultirotorState", vehicle)["kinematics_estimated"]["position"])

    def sim_time(self):
        return self.state()["timestamp"] * 1e-9

    def wait_until_landed_at_rest(self, vehicle=""):
        deadline = time.monotonic() + WAIT_S
        while True:
            time.sleep(POLL_S)
            kinematics = self.ok("simGetGroundTruthKinematics", vehicle)
            speed = sum(v * v for v in qalt.xyz(kinematics["linear_velocity"])) ** 0.5
            if speed < 1e-3 and kinematics["position"]["z_val"] > 0.5:
                return qalt.xyz(kinematics["position"])
            if time.monotonic() > deadline:
                raise AssertionError(f"never came to rest: {kinematics}")

    def test_a_flight_and_a_collision_seen_from_a_second_connection(self):
        start = self.wait_until_landed_at_rest()
        self.assertEqual(self.state()["landed_state"], 0)
        self.assertIsNone(self.ok("enableApiControl", True, ""))
        self.assertTrue(self.ok("armDisarm", True, ""))

        # Take-off: the firmware's 2 m climb, reached within the 0.5 m tolerance of its point.
        self.assertIs(self.ok("takeoff", 20.0, ""), True)
        flying = self.state()
        self.assertEqual(flying["landed_state"], 1)
        climb = start[2] - qalt.xyz(flying["kinematics_estimated"]["position"])[2]
        self.assertLess(abs(climb - 2.0), 0.5)

        # Five metres north at 2 m/s, at the take-off height.
        here = self.position()
        goal = [here[0] + 5, here[1], here[2]]
        self.assertTrue(self.ok("moveToPosition", goal[0], goal[1], goal[2], 2.0, 30.0, 0,
                                {"is_rate": True, "yaw_or_rate": 0.0}, -1.0, 1.0, ""))
        # The move sends no stop at the end: the firmware's hover takes over, overshoots and
        # settles back near the goal.
        def settled(kinematics):
            arrived = qalt.xyz(kinematics["position"])
            miss = sum((a - g) ** 2 for a, g in zip(arrived, goal)) ** 0.5
            speed = sum(v * v for v in qalt.xyz(kinematics["linear_velocity"])) ** 0.5
            return miss < 0.3 and speed < 0.05

        qalt.wait_until(lambda: self.state()["kinematics_estimated"], settled,
                        lambda k: f"settled at {qalt.xyz(k['position'])}, goal {goal}", WAIT_S)

        # Landing returns to the ground's height, where the vehicle reports landed; disarming
        # keeps it so.
        self.assertTrue(self.ok("land", 60.0, ""))
        self.assertLess(abs(self.position()[2] - start[2]), 0.1)
        qalt.wait_until(lambda: self.state()["landed_state"] == 0,
                        what="still flying after the landing", timeout=WAIT_S)
        self.assertTrue(self.ok("armDisarm", False, ""))
        self.assertEqual(self.state()["landed_state"], 0)
        later = self.state()["timestamp"]
        self.assertGreater(later, flying["timestamp"])

        # A second flight straight into the Cube, at the height of its middle (the player
        # start's, NED z 0), below the take-off height that clears its top; a second connection
        # sees the hit.
        self.assertTrue(self.ok("armDisarm", True, ""))
        self.assertIs(self.ok("takeoff", 20.0, ""), True)
        here = self.position()
        self.ok("moveToPosition", CUBE_FACE_NORTH_M + 3, here[1], CUBE_MIDDLE_Z_M, 2.0, 15.0, 0,
                {"is_rate": True, "yaw_or_rate": 0.0}, -1.0, 1.0, "")
        collision = self.ok("getMultirotorState", "", client=self.watcher)["collision"]
        self.assertTrue(collision["has_collided"], collision)
        self.assertEqual(collision["object_name"], "Cube")
        self.assertLess(self.position()[0], CUBE_FACE_NORTH_M)

    def test_b_pause_and_runs_for_a_time_and_for_frames(self):
        self.assertIsNone(self.ok("simPause", True))
        self.assertTrue(self.ok("simIsPaused"))
        # A step under way as the pause came, and the frame that shows it, end first.
        time.sleep(0.1)
        paused_at = self.sim_time()
        pose = self.ok("simGetVehiclePose", "")
        # Long enough for a running world to step many times.
        time.sleep(0.2)
        self.assertEqual(self.sim_time(), paused_at)
        self.assertEqual(self.ok("simGetVehiclePose", ""), pose)

        # A timed run lasts the simulated time asked, within one physics step, then pauses.
        for seconds in (0.5, 0.01, 0.0):
            with self.subTest(seconds=seconds):
                before = self.sim_time()
                self.assertIsNone(self.ok("simContinueForTime", seconds))
                self.assertTrue(self.ok("simIsPaused"))
                ran = self.sim_time() - before
                self.assertGreaterEqual(ran, seconds - 1e-6)
                self.assertLessEqual(ran, seconds + PHYSICS_STEP_S + 1e-6)

        # A bad time is refused and changes nothing.
        before = self.sim_time()
        error, _ = self.client.call("simContinueForTime", -1.0)
        self.assertIn("seconds must be finite and not negative", str(error))
        self.assertTrue(self.ok("simIsPaused"))
        self.assertEqual(self.sim_time(), before)

        # A counted run steps while the frames pass, then pauses again.
        self.assertIsNone(self.ok("simContinueForFrames", 5))
        self.assertTrue(self.ok("simIsPaused"))
        after_frames = self.sim_time()
        self.assertGreater(after_frames, before)
        time.sleep(0.1)
        self.assertEqual(self.sim_time(), after_frames)

        self.assertIsNone(self.ok("simPause", False))
        self.assertFalse(self.ok("simIsPaused"))
        qalt.wait_until(lambda: self.sim_time() > after_frames,
                        what="time stood still after un-pausing", timeout=WAIT_S)

    def test_c_a_vehicle_added_while_running_is_stepped_and_takes_off(self):
        pose = {"position": {"x_val": 0.0, "y_val": 4.0, "z_val": 0.0},
                "orientation": {"w_val": 1.0, "x_val": 0.0, "y_val": 0.0, "z_val": 0.0}}
        self.assertTrue(self.ok("simAddVehicle", "Added", "SimpleFlight", pose, ""))
        self.assertIn("Added", self.ok("listVehicles"))
        # Stepped from the next period: it falls to the ground and rests there.
        start = self.wait_until_landed_at_rest("Added")
        self.assertIsNone(self.ok("enableApiControl", True, "Added"))
        self.assertTrue(self.ok("armDisarm", True, "Added"))
        self.assertIs(self.ok("takeoff", 20.0, "Added"), True)
        self.assertEqual(self.ok("getMultirotorState", "Added")["landed_state"], 1)
        self.assertLess(abs(start[2] - self.position("Added")[2] - 2.0), 0.5)


class ClockSpeedProcessTest(unittest.TestCase):
    def test_clock_speed_ten_runs_simulated_time_ten_times_faster_than_wall_time(self):
        run = qalt.QaltProcess({"ClockSpeed": 10})
        try:
            client = qalt.QaltRpcTest().connect(run)
            try:
                def sample():
                    wall = time.monotonic()
                    error, state = client.call("getMultirotorState", "")
                    self.assertIsNone(error)
                    return state["timestamp"] * 1e-9, (wall + time.monotonic()) / 2

                sim_start, wall_start = sample()
                time.sleep(4)
                sim_end, wall_end = sample()
            finally:
                client.close()
        finally:
            status = run.end(signal.SIGTERM, timeout=qalt.TERM_EXIT_S)
        self.assertEqual(status, 0)
        # Tolerant of a loaded or sanitized machine, whose physics thread may fall behind its
        # shortened period; a speed that is ignored gives 1.
        ratio = (sim_end - sim_start) / (wall_end - wall_start)
        self.assertGreater(ratio, 4)
        self.assertLess(ratio, 11)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
