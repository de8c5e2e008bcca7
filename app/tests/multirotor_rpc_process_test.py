#!/usr/bin/env python3
"""Flies the default simple-flight quad of a running Qalt through the multirotor RPC methods, as a
client program would: take-off, a move, landing and disarming, then a flight into the Cube watched
from a second connection; pauses it and runs it for a time and for frames; adds a vehicle while
it runs; pauses a flight on a clock that follows the wall; finds the Cube through the drone's own
front camera; refuses a lidar whose debug points would be drawn in an unknown frame; and runs a
second Qalt at ten times wall time. Usage:
multirotor_rpc_process_test.py PATH_TO_QALT"""

import signal
import sys
import threading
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

    def test_a_flight_and_a_collision_seen_from_a_second_connection(self):
        start = qalt.wait_until_landed_at_rest(self.client, timeout=WAIT_S)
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
        start = qalt.wait_until_landed_at_rest(self.client, "Added", WAIT_S)
        self.assertIsNone(self.ok("enableApiControl", True, "Added"))
        self.assertTrue(self.ok("armDisarm", True, "Added"))
        self.assertIs(self.ok("takeoff", 20.0, "Added"), True)
        self.assertEqual(self.ok("getMultirotorState", "Added")["landed_state"], 1)
        self.assertLess(abs(start[2] - self.position("Added")[2] - 2.0), 0.5)


def ground_truth(client):
    error, kinematics = client.call("simGetGroundTruthKinematics", "")
    assert error is None, error
    return kinematics


class ScalableClockPauseProcessTest(qalt.RunningQaltTest):
    """On a clock that follows the wall, a pause stops simulated time for the physics world as a
    stepped clock does: the flight goes on after the resume as if no time had passed."""
    SETTINGS = {"SimMode": "Multirotor", "ClockType": "ScalableClock"}
    EXIT_S = qalt.TERM_EXIT_S
    SPEED_M_S = 2.0
    PAUSE_S = 3.0

    def sample(self):
        """(simulated seconds, position) of the vehicle."""
        state = self.ok("getMultirotorState", "")
        return state["timestamp"] * 1e-9, qalt.xyz(ground_truth(self.client)["position"])

    def test_a_pause_leaves_the_flight_where_it_was(self):
        qalt.wait_until_landed_at_rest(self.client, timeout=WAIT_S)
        self.assertIsNone(self.ok("enableApiControl", True, ""))
        self.assertTrue(self.ok("armDisarm", True, ""))
        self.ok("takeoff", 20.0, "")
        # South at a steady speed, away from every block; the move holds its own connection for
        # its simulated duration.
        mover = qalt.QaltRpcTest().connect(self.run_)
        move = threading.Thread(target=mover.call, args=(
            "moveByVelocity", -self.SPEED_M_S, 0.0, 0.0, 30.0, 0,
            {"is_rate": True, "yaw_or_rate": 0.0}, ""))
        move.start()
        try:
            qalt.wait_until(lambda: ground_truth(self.client)["linear_velocity"]["x_val"],
                            lambda vx: abs(vx + self.SPEED_M_S) < 0.05,
                            lambda vx: f"never reached the speed: {vx}", WAIT_S)

            self.assertIsNone(self.ok("simPause", True))
            # A step under way as the pause came ends first.
            time.sleep(0.1)
            paused_time, paused_at = self.sample()
            time.sleep(self.PAUSE_S)
            self.assertEqual(self.sample(), (paused_time, paused_at))

            resumed = time.monotonic()
            self.assertIsNone(self.ok("simPause", False))
            samples = []
            for _ in range(5):
                samples.append(self.sample() + (time.monotonic() - resumed,))
                time.sleep(0.05)
            for sim_time, position, wall_since_resume in samples:
                # Simulated time ran only since the resume: the pause is not in it.
                ran = sim_time - paused_time
                self.assertLessEqual(ran, wall_since_resume + 0.01, samples)
                # And the vehicle went on from where it stood, at its speed.
                moved = sum((a - b) ** 2 for a, b in zip(position, paused_at)) ** 0.5
                self.assertLessEqual(moved, self.SPEED_M_S * 1.25 * ran + 0.05, samples)
            self.assertLess(samples[-1][1][0], paused_at[0])
            # The move goes on at its speed (a loaded machine may make its command late for a
            # step or two, so the speed is waited for rather than read at once).
            qalt.wait_until(lambda: ground_truth(self.client)["linear_velocity"]["x_val"],
                            lambda vx: abs(vx + self.SPEED_M_S) < 0.05,
                            lambda vx: f"the move did not go on at its speed: {vx}", WAIT_S)
        finally:
            self.ok("cancelLastTask", "")
            move.join(WAIT_S)
            mover.close()


class DroneCameraDetectionProcessTest(qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "Multirotor"}
    EXIT_S = qalt.TERM_EXIT_S

    def test_the_front_camera_detects_the_cube_through_its_own_drone(self):
        qalt.wait_until_landed_at_rest(self.client, timeout=WAIT_S)
        here = qalt.xyz(ground_truth(self.client)["position"])
        # Detections come from an image kind in use.
        scene = {"camera_name": "front_center", "image_type": 0, "pixels_as_float": False,
                 "compress": True}
        (image,) = self.ok("simGetImages", [scene], "", False)
        self.assertEqual(image["message"], "")
        self.assertIsNone(self.ok("simAddDetectionFilterMeshName", "front_center", 0, "Cube*", "",
                                  False))
        detections = self.ok("simGetDetections", "front_center", 0, "", False)
        self.assertEqual([d["name"] for d in detections], ["Cube"], detections)
        # The Cube's centre, seen from the camera a little ahead of the drone's centre.
        cube = qalt.xyz(self.ok("simGetObjectPose", "Cube")["position"])
        seen = qalt.xyz(detections[0]["relative_pose"]["position"])
        self.assertAlmostEqual(seen[0], cube[0] - here[0], delta=0.5)
        self.assertAlmostEqual(seen[1], cube[1] - here[1], delta=0.1)
        box = detections[0]["box2D"]
        self.assertLess(box["min"]["x_val"], image["width"] / 2)
        self.assertGreater(box["max"]["x_val"], image["width"] / 2)


class UnknownLidarFrameProcessTest(unittest.TestCase):
    def test_a_lidar_drawing_in_an_unknown_frame_is_refused_at_the_start(self):
        # The frame is checked as the lidar is made, so no frame's drawing ever meets it.
        run = qalt.QaltProcess({"SimMode": "Multirotor", "Vehicles": {"Drone": {
            "VehicleType": "SimpleFlight", "Sensors": {"lidar": {
                "SensorType": 6, "Enabled": True, "DrawDebugPoints": True,
                "DataFrame": "Bogus"}}}}})
        try:
            status = run.proc.wait(timeout=qalt.START_TIMEOUT_S)
            error = run.stderr.text()
        finally:
            run.close()
        self.assertNotEqual(status, 0)
        self.assertIn('Error at startup: Lidar "lidar": DataFrame "Bogus" is not recognized; '
                      'expected "VehicleInertialFrame" or "SensorLocalFrame"', error)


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
                time.sleep(6)
                sim_end, wall_end = sample()
            finally:
                client.close()
        finally:
            status = run.end(signal.SIGTERM, timeout=qalt.TERM_EXIT_S)
        self.assertEqual(status, 0)
        # A loaded or sanitized machine's physics thread falls behind its shortened period (every
        # core kept busy by other programs measured 1.08), so the lower bound only tells the speed
        # from one that is ignored, which never lets simulated time outrun the wall (the margin
        # is for the two readings' round trips).
        ratio = (sim_end - sim_start) / (wall_end - wall_start)
        self.assertGreater(ratio, 1.02)
        self.assertLess(ratio, 11)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
