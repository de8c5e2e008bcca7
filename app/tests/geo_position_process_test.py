#!/usr/bin/env python3
"""A vehicle's geodetic and NED positions agree, in a running Qalt as a client reads them: the
GPS fix against the vehicle's place in the world's NED frame (its pose as a scene object, about
the settings' origin geo point at the player start) and against its own kinematics about its
home point, for the car and the drone, at rest and after the car is set down elsewhere.
Usage: geo_position_process_test.py PATH_TO_QALT"""

import math
import signal
import sys
import time
import unittest

import qalt_process_test as qalt

WAIT_S = 120
ORIGIN = {"Latitude": 47.641468, "Longitude": -122.140165, "Altitude": 100.0}
# Metres per degree of latitude and of longitude there (WGS-84), enough for offsets of metres.
M_PER_DEG_LAT = 111_219.0
M_PER_DEG_LON = 111_412.8 * math.cos(math.radians(ORIGIN["Latitude"]))
# The GPS fix is read a few steps behind the pose.
TOLERANCE_M = 0.03


class GeoPositionProcessTest(qalt.RpcTestCase):
    def at_rest(self, client):
        still = 0
        deadline = time.monotonic() + WAIT_S
        while still < 20:
            time.sleep(qalt.POLL_S)
            kinematics = self.ok("simGetGroundTruthKinematics", "", client=client)
            speed = math.sqrt(sum(v * v for v in qalt.xyz(kinematics["linear_velocity"])))
            # The car's wheels on their suspension keep a few millimetres per second of jitter.
            still = still + 1 if speed < 0.05 else 0
            if time.monotonic() > deadline:
                raise AssertionError(f"never came to rest: {kinematics}")

    def readings(self, client, vehicle):
        """(GPS geo point, NED place in the world, NED position in the vehicle's own frame), once
        the GPS has a fix."""
        gps = qalt.wait_until(lambda: self.ok("getGpsData", "", "", client=client),
                              lambda data: data["is_valid"], "the GPS never had a fix",
                              WAIT_S)["gnss"]["geo_point"]
        world = qalt.xyz(self.ok("simGetObjectPose", vehicle, client=client)["position"])
        own = qalt.xyz(self.ok("simGetGroundTruthKinematics", "", client=client)["position"])
        return gps, world, own

    def assert_fix_is_at(self, gps, north, east, altitude):
        self.assertAlmostEqual((gps["latitude"] - ORIGIN["Latitude"]) * M_PER_DEG_LAT, north,
                               delta=TOLERANCE_M)
        self.assertAlmostEqual((gps["longitude"] - ORIGIN["Longitude"]) * M_PER_DEG_LON, east,
                               delta=TOLERANCE_M)
        self.assertAlmostEqual(gps["altitude"], altitude, delta=TOLERANCE_M)

    def test_gps_and_ned_positions_agree_for_the_car_and_the_drone(self):
        for mode, vehicle in (("Car", "PhysXCar"), ("Multirotor", "SimpleFlight")):
            with self.subTest(mode):
                run = qalt.QaltProcess({"SimMode": mode, "OriginGeopoint": ORIGIN})
                try:
                    client = qalt.QaltRpcTest().connect(run)
                    try:
                        self.check_vehicle(client, mode, vehicle)
                    finally:
                        client.close()
                finally:
                    status = run.end(signal.SIGTERM, timeout=qalt.TERM_EXIT_S)
                self.assertEqual(status, 0)

    def check_vehicle(self, client, mode, vehicle):
        self.at_rest(client)
        home = self.ok("getHomeGeoPoint", "", client=client)
        gps, world, own = self.readings(client, vehicle)
        # The fix is the world's NED place about the origin geo point.
        self.assert_fix_is_at(gps, world[0], world[1], ORIGIN["Altitude"] - world[2])
        if mode == "Car":
            # The car's home is its start, the player start: the origin geo point.
            self.assertAlmostEqual(home["latitude"], ORIGIN["Latitude"], delta=1e-9)
            self.assertAlmostEqual(home["longitude"], ORIGIN["Longitude"], delta=1e-9)
            self.assertAlmostEqual(home["altitude"], ORIGIN["Altitude"], delta=0.01)
            # Its own NED frame lies below its start; moving in it moves the fix alike.
            self.assertIsNone(self.ok("enableApiControl", True, "", client=client))
            pose = {"position": {"x_val": own[0] + 20.0, "y_val": own[1] - 10.0,
                                 "z_val": own[2] - 1.0},
                    "orientation": {"w_val": 1.0, "x_val": 0.0, "y_val": 0.0, "z_val": 0.0}}
            self.assertIsNone(self.ok("simSetVehiclePose", pose, True, "", client=client))
            self.at_rest(client)
            moved_gps, moved_world, moved_own = self.readings(client, vehicle)
            self.assert_fix_is_at(moved_gps, moved_world[0], moved_world[1],
                                  ORIGIN["Altitude"] - moved_world[2])
            for axis in range(3):
                self.assertAlmostEqual(moved_own[axis] - own[axis],
                                       moved_world[axis] - world[axis], delta=TOLERANCE_M)
        else:
            # The drone's home is the geo point of its NED origin: the fix is its kinematics
            # position about it.
            self.assertAlmostEqual(gps["altitude"] - home["altitude"], -own[2], delta=TOLERANCE_M)
            self.assertAlmostEqual((gps["latitude"] - home["latitude"]) * M_PER_DEG_LAT, own[0],
                                   delta=TOLERANCE_M)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
