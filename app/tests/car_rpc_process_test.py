#!/usr/bin/env python3
"""A running Qalt in car mode, driven by an independent msgpack-RPC client over the general
methods: the car is listed and sits at the player start, takes API control, is set down elsewhere
and settles there on its wheels, is reset to its start, and the run ends cleanly on SIGTERM. Over
the car methods the car drives, brakes and backs up; at twice wall time a timed run lasts the
simulated time asked; an "ArduRover" car exchanges its lines with ArduPilot played over UDP.
Usage: car_rpc_process_test.py PATH_TO_QALT"""

import json
import math
import signal
import socket
import struct
import sys
import threading
import time
import unittest

import qalt_process_test as qalt

# Bounds on waits in wall time, generous for a sanitizer build on a loaded machine.
WAIT_S = 120
POLL_S = qalt.POLL_S


def north(state):
    return state["kinematics_estimated"]["position"]["x_val"]


def pose(x, y, z):
    return {"position": {"x_val": float(x), "y_val": float(y), "z_val": float(z)},
            "orientation": {"w_val": 1.0, "x_val": 0.0, "y_val": 0.0, "z_val": 0.0}}


class CarRpcProcessTest(qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "Car"}
    EXIT_S = qalt.TERM_EXIT_S

    def settled_position(self):
        """Where the car comes to rest on its wheels."""
        deadline = time.monotonic() + WAIT_S
        still = 0
        while still < 10:
            time.sleep(POLL_S)
            kinematics = self.ok("simGetGroundTruthKinematics", "")
            speed = sum(v * v for v in qalt.xyz(kinematics["linear_velocity"])) ** 0.5
            # The wheels on their suspension keep a few millimetres per second of jitter.
            still = still + 1 if speed < 0.05 else 0
            if time.monotonic() > deadline:
                raise AssertionError(f"never came to rest: {kinematics}")
        return qalt.xyz(self.ok("simGetVehiclePose", "")["position"])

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
        qalt.wait_until(lambda: self.ok("simIsPaused"), what="the timed run never ended",
                        timeout=WAIT_S)
        self.assertIsNone(self.ok("simPause", False))
        self.assertFalse(self.ok("simIsPaused"))


class CarTimedRunProcessTest(qalt.RunningQaltTest):
    """Timed runs of a car at twice wall time, counted in simulated time as the multirotor's are:
    on a stepped clock the car state's time stamp moves only while the game runs."""

    SETTINGS = {"SimMode": "Car", "ClockType": "SteppableClock", "ClockSpeed": 2}
    EXIT_S = qalt.TERM_EXIT_S

    def sim_time(self):
        return self.ok("getCarState", "")["timestamp"] * 1e-9

    def test_a_timed_run_lasts_the_simulated_time_asked_at_clock_speed_two(self):
        self.assertIsNone(self.ok("simPause", True))
        paused_at = self.sim_time()
        time.sleep(0.2)
        self.assertEqual(self.sim_time(), paused_at)
        for seconds in (1.0, 0.1):
            with self.subTest(seconds=seconds):
                before = self.sim_time()
                self.assertIsNone(self.ok("simContinueForTime", seconds))
                qalt.wait_until(lambda: self.ok("simIsPaused"), what="the timed run never ended",
                                timeout=WAIT_S)
                ran = self.sim_time() - before
                # It ends in the frame that reaches the time: at 100 frames a second a frame is
                # 0.02 s of simulated time; the bound leaves room for long frames of a loaded
                # machine. Counted in wall time, 1 s would run 2 s.
                self.assertGreaterEqual(ran, seconds - 1e-6)
                self.assertLess(ran, seconds + 0.5)

        # A bad time is refused and changes nothing.
        before = self.sim_time()
        error, _ = self.client.call("simContinueForTime", -1.0)
        self.assertIn("seconds must be finite and not negative", str(error))
        self.assertTrue(self.ok("simIsPaused"))
        self.assertEqual(self.sim_time(), before)
        self.assertIsNone(self.ok("simPause", False))


def car_controls(throttle=0.0, brake=0.0, is_manual_gear=False, manual_gear=0):
    return {"throttle": throttle, "steering": 0.0, "brake": brake, "handbrake": False,
            "is_manual_gear": is_manual_gear, "manual_gear": manual_gear, "gear_immediate": True}


class CarMethodsProcessTest(qalt.RunningQaltTest):
    """The car methods on the general server's port: the car drives on the controls a client
    sets and reports its state."""

    SETTINGS = {"SimMode": "Car"}
    EXIT_S = qalt.TERM_EXIT_S

    def state_when(self, done, what):
        """The first car state that `done` accepts, polled in simulated time."""
        return qalt.wait_until(lambda: self.ok("getCarState", ""), done,
                               lambda state: f"{what} never came: {state}", WAIT_S)

    def test_the_car_drives_north_brakes_and_backs_up_on_the_controls_set(self):
        self.assertIsNone(self.ok("enableApiControl", True, ""))
        # A second of simulated time first, so the start of play is over.
        t0 = self.ok("getCarState", "")["timestamp"]
        start = self.state_when(
            lambda s: s["timestamp"] - t0 >= 1_000_000_000 and abs(s["speed"]) < 0.05,
            "rest at the start")
        self.assertAlmostEqual(north(start), 0, delta=0.1)

        forward = car_controls(throttle=0.5)
        self.assertIsNone(self.ok("setCarControls", forward, ""))
        self.assertEqual(self.ok("getCarControls", ""), forward)
        # Under way within 1.5 s of simulated time (the state's own time stamp), further north
        # and short of the Cube, whose face stands 9 m north of the start.
        driven = self.state_when(lambda s: s["speed"] > 1 and s["gear"] >= 1, "speed in gear")
        self.assertLessEqual(driven["timestamp"] - start["timestamp"], 1_500_000_000)
        self.assertGreater(north(driven), north(start))
        self.assertLess(north(driven), 7)

        # A throttle that is not a number is refused; the controls set before stay.
        error, _ = self.client.call("setCarControls", dict(forward, throttle=math.nan), "")
        self.assertIn("throttle must be a finite number", error)
        self.assertEqual(self.ok("getCarControls", ""), forward)

        self.assertIsNone(self.ok("setCarControls", car_controls(brake=1.0), ""))
        stopped = self.state_when(lambda s: abs(s["speed"]) < 0.1, "a stop under the brake")

        backwards = car_controls(throttle=-0.5, is_manual_gear=True, manual_gear=-1)
        self.assertIsNone(self.ok("setCarControls", backwards, ""))
        self.assertEqual(self.ok("getCarControls", ""), backwards)
        reversing = self.state_when(
            lambda s: s["gear"] == -1 and north(s) < north(stopped) - 0.5, "backing south")
        self.assertLess(reversing["speed"], 0)


class ArduRoverProcessTest(qalt.RpcTestCase):
    """An "ArduRover" car in a running Qalt, driven by ArduPilot's rover played over UDP: each
    frame's sensor line is answered with a throttle and steering of zero."""

    def test_the_rover_sends_its_line_and_ignores_controls_set_over_rpc(self):
        sitl = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sitl.bind(("127.0.0.1", 0))
        sitl.settimeout(0.1)
        control_port = qalt.free_port()
        run = qalt.QaltProcess({"SimMode": "Car", "Vehicles": {"Rover": {
            "VehicleType": "ArduRover", "UdpIp": "127.0.0.1", "UdpPort": sitl.getsockname()[1],
            "LocalHostIp": "127.0.0.1", "ControlPortLocal": control_port,
            "Sensors": {"Imu": {"SensorType": 2, "Enabled": True}}}}})
        lines = []
        answering = threading.Event()
        answering.set()

        def answer():
            # Lock-step: the game thread waits for each answer, so answer every line.
            while answering.is_set():
                try:
                    line, sender = sitl.recvfrom(65536)
                except socket.timeout:
                    continue
                lines.append(line)
                sitl.sendto(struct.pack("<ff", 0.0, 0.0), sender)

        peer = threading.Thread(target=answer, daemon=True)
        peer.start()
        try:
            client = qalt.QaltRpcTest().connect(run)
            try:
                self.assertEqual(self.ok("listVehicles", client=client), ["Rover"])
                qalt.wait_until(lambda: lines, what="no sensor line came", timeout=WAIT_S)
                first = json.loads(lines[0])
                self.assertEqual(list(first)[:3], ["timestamp", "imu", "pose"])
                self.assertNotIn("rc", first)

                # The autopilot alone drives: its zero throttle is reverse, and controls sent
                # over RPC are taken and change nothing.
                reverse = car_controls(is_manual_gear=True, manual_gear=-1)
                self.assertEqual(self.ok("getCarControls", "Rover", client=client), reverse)
                self.assertIsNone(self.ok("setCarControls", car_controls(throttle=1.0, brake=0.5),
                                          "Rover", client=client))
                self.assertEqual(self.ok("getCarControls", "Rover", client=client), reverse)
            finally:
                client.close()
            status = run.end(signal.SIGTERM, timeout=qalt.TERM_EXIT_S)
            self.assertEqual(status, 0)
        finally:
            answering.clear()
            peer.join()
            run.close()
            sitl.close()

if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
