#!/usr/bin/env python3
"""Hostile argument values sent to a running Qalt in each sim mode: every one is refused with an
error that names it, and the process keeps serving with every vehicle's state finite.
Usage: hostile_values_process_test.py PATH_TO_QALT"""

import math
import sys
import unittest

import qalt_process_test as qalt

NON_FINITE = [(float("nan"), "nan"), (float("inf"), "inf"), (float("-inf"), "-inf")]
# What a sane state allows per axis, as the refusals state it.
BOUNDS = {"position": ("1e+07", "m"), "linear_velocity": ("3e+08", "m/s"),
          "angular_velocity": ("3e+08", "rad/s"), "linear_acceleration": ("1e+10", "m/s^2"),
          "angular_acceleration": ("1e+10", "rad/s^2")}
HOME = {"Latitude": 47.641468, "Longitude": -122.140165, "Altitude": 122}


def vec(x=0.0, y=0.0, z=0.0):
    return {"x_val": float(x), "y_val": float(y), "z_val": float(z)}


def quat(w=1.0, x=0.0, y=0.0, z=0.0):
    return {"w_val": float(w), "x_val": float(x), "y_val": float(y), "z_val": float(z)}


def pose(position=None, orientation=None):
    return {"position": position or vec(), "orientation": orientation or quat()}


def geo(latitude=HOME["Latitude"], longitude=HOME["Longitude"], altitude=HOME["Altitude"]):
    return {"latitude": latitude, "longitude": longitude, "altitude": altitude}


def finite(value):
    """Whether every number in a record (at any depth) is finite."""
    if isinstance(value, dict):
        return all(finite(v) for v in value.values())
    if isinstance(value, list):
        return all(finite(v) for v in value)
    return not isinstance(value, float) or math.isfinite(value)


def not_finite(method, field, shown):
    return f"{method}: {field} must be a finite number, got {shown}"


def beyond(method, field, shown, bound):
    return f"{method}: {field} must be within -{bound[0]} and {bound[0]} {bound[1]}, got {shown}"


def vector_variants(field, bound):
    """(field, value, the refusal's ending) for each bad value of each axis of a vector."""
    for axis in ("x_val", "y_val", "z_val"):
        for value, shown in NON_FINITE:
            yield f"{field}.{axis}", axis, value, lambda m, f=f"{field}.{axis}", s=shown: \
                not_finite(m, f, s)
        if bound is not None:
            yield f"{field}.{axis}", axis, 1e30, lambda m, f=f"{field}.{axis}": \
                beyond(m, f, "1e+30", bound)


def quaternion_variants(field):
    for axis in ("w_val", "x_val", "y_val", "z_val"):
        for value, shown in NON_FINITE:
            yield f"{field}.{axis}", axis, value, lambda m, f=f"{field}.{axis}", s=shown: \
                not_finite(m, f, s)


def pose_variants():
    """(field, bad pose, refusal) for every field of a pose."""
    for field, axis, value, refusal in vector_variants("pose.position", BOUNDS["position"]):
        yield field, pose(dict(vec(1, 2, -3), **{axis: value})), refusal
    for field, axis, value, refusal in quaternion_variants("pose.orientation"):
        yield field, pose(None, dict(quat(), **{axis: value})), refusal


def hostile_calls(vehicle, vehicle_type):
    """(case, method, params, a text the error must hold) for every hostile call."""
    calls = []
    for field, bad, refusal in pose_variants():
        calls += [
            (f"vehicle {field}", "simSetVehiclePose", [bad, True, ""], refusal("simSetVehiclePose")),
            (f"object {field}", "simSetObjectPose", ["Cube", bad, True],
             refusal("simSetObjectPose")),
            (f"spawn {field}", "simSpawnObject", ["Box", "Cube", bad, vec(1, 1, 1), False, False],
             refusal("simSpawnObject")),
            (f"added vehicle {field}", "simAddVehicle", ["Added", vehicle_type, bad, ""],
             refusal("simAddVehicle")),
            (f"camera {field}", "simSetCameraPose", ["0", bad, "", False],
             refusal("simSetCameraPose")),
        ]
    for field, axis, value, refusal in vector_variants("scale", None):
        scale = dict(vec(1, 1, 1), **{axis: value})
        calls += [
            (f"object {field}", "simSetObjectScale", ["Cube", scale], refusal("simSetObjectScale")),
            (f"spawn {field}", "simSpawnObject", ["Box", "Cube", pose(), scale, False, False],
             refusal("simSpawnObject")),
        ]

    still = {"position": vec(), "orientation": quat(), "linear_velocity": vec(),
             "angular_velocity": vec(), "linear_acceleration": vec(),
             "angular_acceleration": vec()}
    for key, bound in BOUNDS.items():
        for field, axis, value, refusal in vector_variants(f"state.{key}", bound):
            state = dict(still, **{key: dict(vec(), **{axis: value})})
            calls.append((f"kinematics {field} {value}", "simSetKinematics", [state, False, ""],
                          refusal("simSetKinematics")))
    for field, axis, value, refusal in quaternion_variants("state.orientation"):
        state = dict(still, orientation=dict(quat(), **{axis: value}))
        calls.append((f"kinematics {field} {value}", "simSetKinematics", [state, False, ""],
                      refusal("simSetKinematics")))

    for key in ("latitude", "longitude", "altitude"):
        for value, shown in NON_FINITE:
            bad = dict(geo(), **{key: value})
            calls += [
                (f"line of sight to point.{key} {shown}", "simTestLineOfSightToPoint", [bad, ""],
                 not_finite("simTestLineOfSightToPoint", f"point.{key}", shown)),
                (f"line of sight point1.{key} {shown}", "simTestLineOfSightBetweenPoints",
                 [bad, geo()], not_finite("simTestLineOfSightBetweenPoints", f"point1.{key}", shown)),
                (f"line of sight point2.{key} {shown}", "simTestLineOfSightBetweenPoints",
                 [geo(), bad], not_finite("simTestLineOfSightBetweenPoints", f"point2.{key}", shown)),
            ]
    # Altitudes from 1e18 m once aborted the process in the ray tracer.
    for altitude in (1e18, 1e20, -1e30):
        far = geo(altitude=altitude)
        out_of_range = "units a line of sight can be traced to"
        calls += [
            (f"line of sight to {altitude} m", "simTestLineOfSightToPoint", [far, ""],
             f"information: point (latitude 47.6415, longitude -122.14, altitude"),
            (f"line of sight from {altitude} m", "simTestLineOfSightBetweenPoints", [far, geo()],
             f"information: point1 (latitude 47.6415"),
            (f"line of sight between {altitude} m", "simTestLineOfSightBetweenPoints",
             [geo(), far], out_of_range),
        ]

    calls += [
        ("an empty vehicle name", "simAddVehicle", ["", vehicle_type, pose(), ""],
         "Cannot add a vehicle with an empty name"),
        ("a used vehicle name", "simAddVehicle", [vehicle, vehicle_type, pose(), ""],
         f'Cannot add vehicle "{vehicle}": a vehicle of that name exists already'),
    ]
    return calls


class HostileValues:
    """The checks, run against the class's Qalt; VEHICLE_TYPE is what simAddVehicle takes, and
    STEPPED whether the mode can be run for a given simulated time."""
    VEHICLE_TYPE = None
    STEPPED = True

    def vehicle_states(self):
        """Every vehicle's pose and kinematics, which must be finite."""
        for vehicle in self.ok("listVehicles"):
            vehicle_pose = self.ok("simGetVehiclePose", vehicle)
            kinematics = self.ok("simGetGroundTruthKinematics", vehicle)
            self.assertTrue(finite(vehicle_pose), f"{vehicle}: {vehicle_pose}")
            self.assertTrue(finite(kinematics), f"{vehicle}: {kinematics}")

    def assert_serving(self):
        self.assertIs(self.ok("ping"), True)
        self.vehicle_states()
        scene = {"camera_name": "0", "image_type": 0, "pixels_as_float": False, "compress": True}
        (image,) = self.ok("simGetImages", [scene], "", False)
        self.assertEqual(image["message"], "")
        self.assertGreater(image["width"], 0)

    def test_every_hostile_value_is_refused_by_name_and_the_process_keeps_serving(self):
        (vehicle,) = self.ok("listVehicles")
        before = self.ok("simGetVehiclePose", "")
        calls = hostile_calls(vehicle, self.VEHICLE_TYPE)
        for case, method, params, expected in calls:
            with self.subTest(case, method=method):
                error, _ = self.client.call(method, *params)
                self.assertIsNotNone(error)
                self.assertIn(expected, error)
        self.assertEqual(self.ok("listVehicles"), [vehicle])
        self.assertEqual(self.ok("simListSceneObjects", "^Box"), [])
        self.assert_serving()

        # The vehicle still takes a sane pose, and keeps it (a refused pose leaves nothing
        # behind), through simulated time in which an absurd state once ended the process.
        target = pose(vec(before["position"]["x_val"] + 2, before["position"]["y_val"],
                          before["position"]["z_val"]), before["orientation"])
        self.assertIsNone(self.ok("simSetVehiclePose", target, True, ""))
        qalt.wait_until(lambda: self.ok("simGetVehiclePose", ""),
                        lambda p: abs(p["position"]["x_val"] - target["position"]["x_val"]) < 0.5,
                        lambda p: f"the pose set never took: {p}")
        if self.STEPPED:
            self.assertIsNone(self.ok("simContinueForTime", 0.5))
            self.assertIsNone(self.ok("simPause", False))
        self.assert_serving()
        x = self.ok("simGetVehiclePose", "")["position"]["x_val"]
        self.assertAlmostEqual(x, target["position"]["x_val"], delta=0.5)

    def test_a_huge_name_comes_back_cut(self):
        name = "g" * (60 << 20)
        error, _ = self.client.call("enableApiControl", True, name)
        self.assertIn("Vehicle API for '" + "g" * 256 + "...' is not available", error)
        self.assertLess(len(error), 1000)
        error, _ = self.client.call("simGetObjectPose", name)
        self.assertLess(len(error or ""), 1000)
        self.assert_serving()


class MultirotorHostileValuesTest(HostileValues, qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "Multirotor", "OriginGeopoint": HOME}
    VEHICLE_TYPE = "SimpleFlight"


class CarHostileValuesTest(HostileValues, qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "Car", "OriginGeopoint": HOME}
    VEHICLE_TYPE = "PhysXCar"


class ComputerVisionHostileValuesTest(HostileValues, qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "ComputerVision", "OriginGeopoint": HOME}
    VEHICLE_TYPE = "ComputerVision"
    STEPPED = False


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
