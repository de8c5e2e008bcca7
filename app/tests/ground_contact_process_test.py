#!/usr/bin/env python3
"""Drones on the ground of a running Qalt, as clients meet them: at rest from the start, so that a
client that connects the moment the port answers takes off; fifty at ClockSpeed 1 and ten at
ClockSpeed 10, each resting and taking off; drops at places across the ground at ClockSpeed 1, 5
and 10, each ending on the ground's surface; and a drone thrown at the Cube, which no clock
speed lets it pass. Usage: ground_contact_process_test.py PATH_TO_QALT"""

import signal
import sys
import threading
import unittest

import qalt_process_test as qalt

# The player start stands 1 m over the ground and a drone's frame has its origin 0.1 m (half its
# height) below its spawn: resting, its centre is 0.8 m down in that frame.
REST_Z_M = 0.8
# A sunk drone reads 0.1 m deeper; a resting one stops a fraction of a millimetre short.
SURFACE_TOLERANCE_M = 0.005
STILL_SPEED = 1e-3
TAKEOFF_TIMEOUT_S = 20.0
# The climb of a take-off, short of its target by up to its tolerance.
MIN_CLIMB_M = 1.0
# Bounds on waits in wall time for a loaded machine; the flights run on simulated time.
WAIT_S = 120
# The Cube's near face stands 9 m north of the player start; a drone's centre stops 0.3 m short.
CUBE_STOP_X_M = 8.7
# Places of the default world's ground, north and east in metres, where drops once went wrong.
DROP_PLACES = [(0, 0), (4, 0), (8, 0), (12, 0), (-20, -6), (-23, -6), (-26, -6)]


def vehicles_at(places):
    return {f"D{i}": {"VehicleType": "SimpleFlight", "X": x, "Y": y, "Z": 0}
            for i, (x, y) in enumerate(places)}


def grid(count, columns=10, spacing_m=4.0):
    """North of the Cube and east of the Wall, clear of every block of the default world."""
    return [(20 + spacing_m * (i % columns), spacing_m * (i // columns)) for i in range(count)]


class GroundContactTest(qalt.RpcTestCase):
    def start(self, settings):
        run = qalt.QaltProcess(dict({"SimMode": "Multirotor"}, **settings))
        self.addCleanup(self.end, run)
        self.client = qalt.QaltRpcTest().connect(run)
        self.addCleanup(self.client.close)
        return run

    def end(self, run):
        # Fifty vehicles end one after another: a sanitizer build takes seconds over it.
        self.assertEqual(run.end(signal.SIGTERM, timeout=qalt.START_TIMEOUT_S), 0)

    def kinematics(self, vehicle, client=None):
        return self.ok("simGetGroundTruthKinematics", vehicle, client=client)

    def assert_resting_on_the_surface(self, vehicle, kinematics=None):
        kinematics = kinematics or self.kinematics(vehicle)
        self.assertLess(qalt.speed(kinematics), STILL_SPEED, f"{vehicle} moves: {kinematics}")
        self.assertAlmostEqual(kinematics["position"]["z_val"], REST_Z_M,
                               delta=SURFACE_TOLERANCE_M, msg=f"{vehicle} is not on the ground")

    def take_off_all(self, run, vehicles):
        """Every vehicle takes off at once, each through a connection of its own; the error of
        each take-off (None when it raised none) and the height it climbed."""
        outcome = {}

        def fly(vehicle):
            client = qalt.RpcClient(run.port)
            try:
                start = self.kinematics(vehicle, client)["position"]["z_val"]
                self.ok("enableApiControl", True, vehicle, client=client)
                self.assertTrue(self.ok("armDisarm", True, vehicle, client=client))
                error, _ = client.call("takeoff", TAKEOFF_TIMEOUT_S, vehicle)
                # NED: z is down.
                climb = start - self.kinematics(vehicle, client)["position"]["z_val"]
                outcome[vehicle] = (error, climb)
            except BaseException as failure:  # reported below, not lost in the thread
                outcome[vehicle] = (repr(failure), 0.0)
            finally:
                client.close()

        threads = [threading.Thread(target=fly, args=(v,)) for v in vehicles]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return outcome

    def test_a_client_that_connects_at_once_takes_off(self):
        self.start({})
        start = self.kinematics("")
        self.assert_resting_on_the_surface("SimpleFlight", start)
        self.assertIsNone(self.ok("enableApiControl", True, ""))
        self.assertTrue(self.ok("armDisarm", True, ""))
        error, _ = self.client.call("takeoff", TAKEOFF_TIMEOUT_S, "")
        self.assertIsNone(error)
        climb = start["position"]["z_val"] - self.kinematics("")["position"]["z_val"]
        self.assertGreater(climb, MIN_CLIMB_M)

    def test_many_drones_rest_from_the_start_and_all_take_off(self):
        for count, clock_speed in ((50, 1), (10, 10)):
            with self.subTest(drones=count, clock_speed=clock_speed):
                vehicles = vehicles_at(grid(count))
                run = self.start({"ClockSpeed": clock_speed, "Vehicles": vehicles})
                for vehicle in vehicles:
                    self.assert_resting_on_the_surface(vehicle)
                for vehicle, (error, climb) in sorted(self.take_off_all(run, vehicles).items()):
                    self.assertIsNone(error, vehicle)
                    self.assertGreater(climb, MIN_CLIMB_M, vehicle)
                self.doCleanups()

    def test_drones_dropped_across_the_ground_land_on_its_surface(self):
        vehicles = vehicles_at(DROP_PLACES)
        for clock_speed in (1, 5, 10):
            with self.subTest(clock_speed=clock_speed):
                self.start({"ClockSpeed": clock_speed, "Vehicles": vehicles})
                hits = {}
                for vehicle in vehicles:
                    self.assert_resting_on_the_surface(vehicle)
                    hits[vehicle] = self.ok("simGetCollisionInfo", vehicle)["time_stamp"]
                    pose = self.ok("simGetVehiclePose", vehicle)
                    pose["position"]["z_val"] -= 1.0
                    self.assertIsNone(self.ok("simSetVehiclePose", pose, True, vehicle))
                for vehicle in vehicles:
                    def landed(kinematics, vehicle=vehicle):
                        # One that went through is done: the check below says so.
                        if kinematics["position"]["z_val"] > REST_Z_M + 0.5:
                            return True
                        stamp = self.ok("simGetCollisionInfo", vehicle)["time_stamp"]
                        return stamp != hits[vehicle] and qalt.speed(kinematics) < STILL_SPEED

                    rest = qalt.wait_until(lambda vehicle=vehicle: self.kinematics(vehicle),
                                           landed, lambda k, vehicle=vehicle:
                                           f"{vehicle} never landed: {k}", WAIT_S)
                    self.assert_resting_on_the_surface(vehicle, rest)
                    # The pawn shows it there too, from the next frame on.
                    qalt.wait_until(
                        lambda vehicle=vehicle: self.ok("simGetVehiclePose",
                                                        vehicle)["position"]["z_val"],
                        lambda z: abs(z - REST_Z_M) <= SURFACE_TOLERANCE_M,
                        lambda z, vehicle=vehicle: f"{vehicle}'s pawn stays at z {z}", WAIT_S)
                self.doCleanups()

    def test_a_drone_thrown_at_the_cube_never_passes_its_face(self):
        for clock_speed in (1, 100):
            with self.subTest(clock_speed=clock_speed):
                self.start({"ClockSpeed": clock_speed})
                thrown = self.kinematics("")
                # 1.4 m over the ground, 1.7 m short of the face, at 20 m/s.
                thrown["position"] = {"x_val": 7.0, "y_val": 0.0, "z_val": -0.5}
                thrown["linear_velocity"] = {"x_val": 20.0, "y_val": 0.0, "z_val": 0.0}
                sent = self.ok("getMultirotorState", "")["timestamp"]
                self.assertIsNone(self.ok("simSetKinematics", thrown, True, ""))
                furthest = 0.0

                def a_second_on():
                    nonlocal furthest
                    furthest = max(furthest, self.kinematics("")["position"]["x_val"])
                    return self.ok("getMultirotorState", "")["timestamp"] - sent > 1e9

                qalt.wait_until(a_second_on, what="simulated time stood still", timeout=WAIT_S,
                                poll_s=0)
                self.assertLessEqual(furthest, CUBE_STOP_X_M + 0.001)
                # Unhindered it would be 20 m on; the face sent it back.
                self.assertLess(self.kinematics("")["position"]["x_val"], CUBE_STOP_X_M - 0.5)
                self.doCleanups()


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
