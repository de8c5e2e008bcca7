#!/usr/bin/env python3
"""A vehicle's geodetic and NED positions agree, in a running Qalt as a client reads them: the
GPS fix against the vehicle's place in the world's NED frame (its pose as a scene object, about
the settings' origin geo point at the player start), and the fix converted to NED about the
vehicle's home point (WGS-84, as a client converts it) against the vehicle's own kinematics, for
the car, the ArduPilot rover and the drone, at rest where they were spawned and after they moved.
Usage: geo_position_process_test.py PATH_TO_QALT"""

import contextlib
import math
import signal
import socket
import sys
import time
import unittest

import qalt_process_test as qalt
from readme_process_test import ARDUPILOT_REPLIES, ArduPilotPeer

WAIT_S = 120
ORIGIN = {"Latitude": 47.641468, "Longitude": -122.140165, "Altitude": 100.0}
# Metres per degree of latitude and of longitude there (WGS-84), enough for offsets of metres.
M_PER_DEG_LAT = 111_219.0
M_PER_DEG_LON = 111_412.8 * math.cos(math.radians(ORIGIN["Latitude"]))
# The GPS fix is read a few steps behind the pose.
TOLERANCE_M = 0.03
# A fix about the home point against the kinematics of a vehicle at rest.
HOME_TOLERANCE_M = 0.01
# WGS-84.
EARTH_A_M = 6_378_137.0
EARTH_E2 = (1 / 298.257223563) * (2 - 1 / 298.257223563)


def ecef(point):
    lat, lon = math.radians(point["latitude"]), math.radians(point["longitude"])
    n = EARTH_A_M / math.sqrt(1 - EARTH_E2 * math.sin(lat) ** 2)
    return ((n + point["altitude"]) * math.cos(lat) * math.cos(lon),
            (n + point["altitude"]) * math.cos(lat) * math.sin(lon),
            (n * (1 - EARTH_E2) + point["altitude"]) * math.sin(lat))


def geo_to_ned(point, home):
    """North, east, down (m) of a geodetic point in the local frame of home."""
    d = [a - b for a, b in zip(ecef(point), ecef(home))]
    lat, lon = math.radians(home["latitude"]), math.radians(home["longitude"])
    sl, cl, so, co = math.sin(lat), math.cos(lat), math.sin(lon), math.cos(lon)
    return [-sl * co * d[0] - sl * so * d[1] + cl * d[2],
            -so * d[0] + co * d[1],
            -cl * co * d[0] - cl * so * d[1] - sl * d[2]]


class GeoPositionProcessTest(qalt.RpcTestCase):
    def at_rest(self, client, vehicle=""):
        still = 0
        deadline = time.monotonic() + WAIT_S
        while still < 20:
            time.sleep(qalt.POLL_S)
            kinematics = self.ok("simGetGroundTruthKinematics", vehicle, client=client)
            # The car's wheels on their suspension keep a few millimetres per second of jitter.
            still = still + 1 if qalt.speed(kinematics) < 0.05 else 0
            if time.monotonic() > deadline:
                raise AssertionError(f"{vehicle} never came to rest: {kinematics}")

    def fix(self, client, vehicle=""):
        """The GPS geo point, once the GPS has a fix."""
        return qalt.wait_until(lambda: self.ok("getGpsData", "", vehicle, client=client),
                               lambda data: data["is_valid"], "the GPS never had a fix",
                               WAIT_S)["gnss"]["geo_point"]

    def readings(self, client, vehicle):
        """(GPS geo point, NED place in the world, NED position in the vehicle's own frame), once
        the GPS has a fix."""
        gps = self.fix(client)
        world = qalt.xyz(self.ok("simGetObjectPose", vehicle, client=client)["position"])
        own = qalt.xyz(self.ok("simGetGroundTruthKinematics", "", client=client)["position"])
        return gps, world, own

    def assert_fix_is_at(self, gps, north, east, altitude):
        self.assertAlmostEqual((gps["latitude"] - ORIGIN["Latitude"]) * M_PER_DEG_LAT, north,
                               delta=TOLERANCE_M)
        self.assertAlmostEqual((gps["longitude"] - ORIGIN["Longitude"]) * M_PER_DEG_LON, east,
                               delta=TOLERANCE_M)
        self.assertAlmostEqual(gps["altitude"], altitude, delta=TOLERANCE_M)

    @contextlib.contextmanager
    def running(self, mode, vehicles):
        """A client of a run, which ends (with status 0) as the block does."""
        run = qalt.QaltProcess({"SimMode": mode, "OriginGeopoint": ORIGIN, "Vehicles": vehicles})
        try:
            client = qalt.QaltRpcTest().connect(run)
            try:
                yield client
            finally:
                client.close()
        finally:
            status = run.end(signal.SIGTERM, timeout=qalt.TERM_EXIT_S)
        self.assertEqual(status, 0)

    def test_gps_and_world_ned_positions_agree_for_the_car_and_the_drone(self):
        for mode, vehicle in (("Car", "PhysXCar"), ("Multirotor", "SimpleFlight")):
            with self.subTest(mode), self.running(mode, {vehicle: {"VehicleType": vehicle}}) \
                    as client:
                self.at_rest(client)
                gps, world, own = self.readings(client, vehicle)
                # The fix is the world's NED place about the origin geo point.
                self.assert_fix_is_at(gps, world[0], world[1], ORIGIN["Altitude"] - world[2])
                if mode == "Car":
                    # Its own NED frame lies below its start; moving in it moves the fix alike.
                    self.assertIsNone(self.ok("enableApiControl", True, "", client=client))
                    pose = {"position": {"x_val": own[0] + 20.0, "y_val": own[1] - 10.0,
                                         "z_val": own[2] - 1.0},
                            "orientation": {"w_val": 1.0, "x_val": 0.0, "y_val": 0.0,
                                            "z_val": 0.0}}
                    self.assertIsNone(self.ok("simSetVehiclePose", pose, True, "", client=client))
                    self.at_rest(client)
                    moved_gps, moved_world, moved_own = self.readings(client, vehicle)
                    self.assert_fix_is_at(moved_gps, moved_world[0], moved_world[1],
                                          ORIGIN["Altitude"] - moved_world[2])
                    for axis in range(3):
                        self.assertAlmostEqual(moved_own[axis] - own[axis],
                                               moved_world[axis] - world[axis],
                                               delta=TOLERANCE_M)

    def assert_fix_about_home_is_own_position(self, client, vehicle, where):
        home = self.ok("getHomeGeoPoint", vehicle, client=client)
        ned = geo_to_ned(self.fix(client, vehicle), home)
        own = qalt.xyz(self.ok("simGetGroundTruthKinematics", vehicle, client=client)["position"])
        self.assertLess(math.dist(ned, own), HOME_TOLERANCE_M,
                        f"{vehicle} {where}: the fix about home {home} is {ned}, the vehicle at "
                        f"{own}")

    def test_a_fix_converted_about_the_home_point_is_the_vehicles_ned_position(self):
        far = {"X": -150, "Y": -30, "Z": 0}
        rover = ArduPilotPeer(ARDUPILOT_REPLIES["ArduRover"])
        self.addCleanup(rover.close)
        cases = [
            ("Car", {"Car": {"VehicleType": "PhysXCar"}}),
            ("Car", {"Car": dict(far, VehicleType="PhysXCar")}),
            ("Car", {"Rover": dict(far, VehicleType="ArduRover", UdpIp="127.0.0.1",
                                   UdpPort=rover.port, ControlPortLocal=qalt.free_port(socket.SOCK_DGRAM),
                                   Sensors={"Imu": {"SensorType": 2, "Enabled": True}})}),
            ("Multirotor", {"Drone1": {"VehicleType": "SimpleFlight"},
                            "Drone2": dict(far, VehicleType="SimpleFlight")}),
        ]
        for mode, vehicles in cases:
            with self.subTest(mode, vehicles=vehicles), self.running(mode, vehicles) as client:
                for vehicle, settings in vehicles.items():
                    self.at_rest(client, vehicle)
                    self.assert_fix_about_home_is_own_position(client, vehicle, "at rest")
                    if settings["VehicleType"] == "PhysXCar":
                        self.drive_20_m(client, vehicle)
                        self.assert_fix_about_home_is_own_position(client, vehicle,
                                                                   "after 20 m")
                    elif settings["VehicleType"] == "SimpleFlight":
                        self.assertIsNone(self.ok("enableApiControl", True, vehicle,
                                                  client=client))
                        self.assertTrue(self.ok("armDisarm", True, vehicle, client=client))
                        self.assertTrue(self.ok("takeoff", 20.0, vehicle, client=client))
                        self.at_rest(client, vehicle)
                        self.assert_fix_about_home_is_own_position(client, vehicle, "hovering")

    def drive_20_m(self, client, vehicle):
        """Backs the car up 20 m, where nothing stands behind it, and stops it."""
        def controls(throttle, brake):
            return {"throttle": throttle, "steering": 0.0, "brake": brake, "handbrake": False,
                    "is_manual_gear": False, "manual_gear": 0, "gear_immediate": True}

        def north():
            return self.ok("simGetGroundTruthKinematics", vehicle,
                           client=client)["position"]["x_val"]

        start = north()
        self.assertIsNone(self.ok("enableApiControl", True, vehicle, client=client))
        self.assertIsNone(self.ok("setCarControls", controls(-0.5, 0.0), vehicle, client=client))
        qalt.wait_until(north, lambda x: x < start - 20.0, "the car never drove 20 m", WAIT_S)
        self.assertIsNone(self.ok("setCarControls", controls(0.0, 1.0), vehicle, client=client))
        self.at_rest(client, vehicle)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
