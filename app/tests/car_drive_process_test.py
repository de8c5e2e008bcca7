#!/usr/bin/env python3
"""How the car drives, measured as a client measures it: a running Qalt in car mode on a 5 km
straight of open ground, driven over the car methods by an independent msgpack-RPC client and
timed by the car state's own time stamps (a stepped clock, so the figures are simulated time).
Full and half throttle from rest give the time to 100 km/h, the top speed and the stop from
10 m/s; reverse, with automatic and with manual gears, tops out at a mid-size car's 8 to 12 m/s.
The figures are printed as a table.
Usage: car_drive_process_test.py PATH_TO_QALT"""

import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

import qalt_process_test as qalt

CONTENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Content")
# Bounds on waits in wall time, generous for a loaded machine.
WAIT_S = 600
KMH = 3.6
# The straight: 400 m ground tiles from 2.6 km south of the player start to 2.6 km north of it
# (a single plane that long is past what the wheels' ray casts resolve), the car starting
# 2.3 km south of the player start, facing north.
TILES = range(-2400, 2401, 400)
START_X_M = -2300


def track_level(level):
    """The shipped level without its ground and blocks, on the straight."""
    actors = [a for a in level["actors"]
              if not {"ground", "block"} & set(a.get("tags", []))]
    for x in TILES:
        actors.append({"class": "StaticMeshActor", "name": f"Ground{x}",
                       "location": [x * 100, 0, 0], "scale": [400, 400, 1], "tags": ["ground"],
                       "components": [{"name": "StaticMeshComponent0",
                                       "mesh": "/Game/Meshes/Plane", "collision": "BlockAll"}]})
    return dict(level, actors=actors)


def controls(throttle=0.0, brake=0.0, is_manual_gear=False, manual_gear=0):
    return {"throttle": throttle, "steering": 0.0, "brake": brake, "handbrake": False,
            "is_manual_gear": is_manual_gear, "manual_gear": manual_gear, "gear_immediate": True}


def seconds(state):
    return state["timestamp"] * 1e-9


def north(state):
    return state["kinematics_estimated"]["position"]["x_val"]


def crossing(samples, key, level):
    """Where along `samples` (interpolated) the value of key(sample) first reaches level, as
    (time s, north m); None if it never does."""
    for before, after in zip(samples, samples[1:]):
        a, b = key(before), key(after)
        if (a - level) * (b - level) <= 0 and a != b:
            share = (level - a) / (b - a)
            return (seconds(before) + share * (seconds(after) - seconds(before)),
                    north(before) + share * (north(after) - north(before)))
    return None


class CarDriveProcessTest(unittest.TestCase):
    table = []

    @classmethod
    def setUpClass(cls):
        # A copy of the content with the track, which the variable names.
        cls.folder = tempfile.TemporaryDirectory()
        content = os.path.join(cls.folder.name, "Content")
        shutil.copytree(CONTENT, content)
        level_path = os.path.join(content, "Maps", "Qalt.json")
        with open(level_path) as level_file:
            level = json.load(level_file)
        with open(level_path, "w") as level_file:
            json.dump(track_level(level), level_file)
        cls.run_ = qalt.QaltProcess({
            "SimMode": "Car", "ClockType": "SteppableClock", "ClockSpeed": 4,
            "Vehicles": {"PhysXCar": {"VehicleType": "PhysXCar", "X": START_X_M, "Y": 0,
                                      "Z": 0}}}, env={"QALT_CONTENT_DIR": content})
        try:
            cls.client = qalt.QaltRpcTest().connect(cls.run_)
        except BaseException:
            cls.run_.close()
            cls.folder.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        status = cls.run_.end(signal.SIGTERM, timeout=qalt.TERM_EXIT_S)
        cls.folder.cleanup()
        if cls.table:
            print("\ncar figures (simulated time):", file=sys.stderr)
            for row in cls.table:
                print("  " + row, file=sys.stderr)
        assert status == 0, f"Qalt exited with status {status}"

    def ok(self, method, *params):
        error, result = self.client.call(method, *params)
        self.assertIsNone(error, f"{method}{params!r}")
        return result

    def drive(self, record, done, longest_s):
        """Sets the controls, then every new car state until done(samples) or longest_s of
        simulated time have passed."""
        self.assertIsNone(self.ok("setCarControls", record, ""))
        samples = [self.ok("getCarState", "")]
        deadline = time.monotonic() + WAIT_S
        while not done(samples) and seconds(samples[-1]) - seconds(samples[0]) < longest_s:
            state = self.ok("getCarState", "")
            if state["timestamp"] != samples[-1]["timestamp"]:
                samples.append(state)
            if time.monotonic() > deadline:
                raise AssertionError(f"the drive never ended: {samples[-1]}")
        return samples

    def at_rest(self):
        return self.drive(controls(brake=1.0),
                          lambda s: len(s) > 20 and all(abs(x["speed"]) < 0.05 for x in s[-20:]),
                          30)[-1]

    def stop_from_10_m_s(self):
        """Brakes fully from where the car is and returns the distance covered from 10 m/s."""
        samples = self.drive(controls(brake=1.0), lambda s: abs(s[-1]["speed"]) < 0.01, 30)
        from_10 = crossing(samples, lambda s: s["speed"], 10.0)
        self.assertIsNotNone(from_10, "never braked through 10 m/s")
        return north(samples[-1]) - from_10[1]

    def test_full_and_half_throttle_from_rest(self):
        self.assertIsNone(self.ok("enableApiControl", True, ""))
        figures = {}
        for throttle, longest_s in ((1.0, 90), (0.5, 40)):
            with self.subTest(throttle=throttle):
                self.assertIsNone(self.ok("reset"))
                start = self.at_rest()
                samples = self.drive(controls(throttle=throttle), lambda s: False, longest_s)
                hundred = crossing(samples, lambda s: s["speed"], 100 / KMH)
                self.assertIsNotNone(hundred, f"never reached 100 km/h: {samples[-1]}")
                to_100 = hundred[0] - seconds(start)
                top = max(s["speed"] for s in samples)
                maxrpm = samples[-1]["maxrpm"]
                # Every shift well below the limiter, up through the box.
                self.assertLess(max(s["rpm"] for s in samples), 0.9 * maxrpm)
                self.assertGreaterEqual(max(s["gear"] for s in samples), 4)
                figures[throttle] = (to_100, top, samples)
                self.table.append(f"throttle {throttle:.1f}: 0-100 km/h {to_100:5.2f} s, "
                                  f"fastest in {longest_s} s {top * KMH:5.1f} km/h")

        to_100, top, samples = figures[1.0]
        self.assertGreater(to_100, 8.0)
        self.assertLess(to_100, 12.0)
        # The top speed is where drag and rolling resistance take all the engine gives: the car
        # has all but stopped gaining, well short of the limiter.
        self.assertEqual(max(s["gear"] for s in samples), 5)
        self.assertGreater(top * KMH, 190)
        self.assertLess(top * KMH, 250)
        last = [s for s in samples if seconds(s) >= seconds(samples[-1]) - 10]
        gain = (last[-1]["speed"] - last[0]["speed"]) / (seconds(last[-1]) - seconds(last[0]))
        self.assertLess(gain, 0.15)
        self.assertGreater(figures[0.5][0], 1.5 * to_100)

    def test_the_brakes_stop_the_car_from_10_m_s_in_metres(self):
        self.assertIsNone(self.ok("enableApiControl", True, ""))
        for throttle in (1.0, 0.5):
            with self.subTest(throttle=throttle):
                # Up to speed and braked near the player start.
                self.set_down_at(-START_X_M - 100)
                self.drive(controls(throttle=throttle), lambda s: s[-1]["speed"] > 10.5, 30)
                stop_m = self.stop_from_10_m_s()
                self.assertGreater(stop_m, 5.0)
                self.assertLess(stop_m, 8.0)
                self.table.append(f"throttle {throttle:.1f}, then the brakes: stop from 10 m/s "
                                  f"in {stop_m:4.2f} m")

    def set_down_at(self, x_m):
        """The car at rest at its start, then set down x_m north of it, facing north."""
        self.assertIsNone(self.ok("reset"))
        start = self.at_rest()
        z = start["kinematics_estimated"]["position"]["z_val"]
        pose = {"position": {"x_val": float(x_m), "y_val": 0.0, "z_val": z - 0.2},
                "orientation": {"w_val": 1.0, "x_val": 0.0, "y_val": 0.0, "z_val": 0.0}}
        self.assertIsNone(self.ok("simSetVehiclePose", pose, True, ""))
        self.at_rest()

    def test_reverse_tops_out_as_a_mid_size_cars_does(self):
        self.assertIsNone(self.ok("enableApiControl", True, ""))
        cases = (("automatic gears", controls(throttle=-1.0)),
                 ("manual reverse", controls(throttle=-1.0, is_manual_gear=True,
                                             manual_gear=-1)))
        for name, record in cases:
            with self.subTest(name):
                # Backing south from 100 m north of the player start.
                self.set_down_at(-START_X_M + 100)
                samples = self.drive(record, lambda s: False, 10)
                gears = [s["gear"] for s in samples]
                self.assertIn(-1, gears)
                # Once in reverse it stays there: no flipping back to neutral.
                self.assertEqual(set(gears[gears.index(-1):]), {-1})
                fastest = -min(s["speed"] for s in samples)
                self.assertGreater(fastest, 8.0)
                self.assertLess(fastest, 12.0)
                # Held there by a limiter: the last seconds at the same speed and engine speed,
                # well below the engine's top.
                last = [s for s in samples if seconds(s) >= seconds(samples[-1]) - 3]
                self.assertLess(fastest + max(s["speed"] for s in last), 0.2)
                rpms = [s["rpm"] for s in last]
                self.assertLess(max(rpms) - min(rpms), 0.05 * max(rpms))
                self.assertLess(max(rpms), 0.5 * samples[-1]["maxrpm"])
                self.table.append(f"reverse, {name}: fastest {fastest:5.2f} m/s "
                                  f"({fastest * KMH:4.1f} km/h) at {max(rpms):4.0f} rpm")
                self.at_rest()


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
