#!/usr/bin/env python3
"""What a running Qalt tells a person, read from both of its output streams: what an autopilot
vehicle waits for, PX4's start and a Ctrl-C during its wait, which stream each line goes to, the
flight lines that must be true when they are printed, and the on-screen echo of a status line.
Usage: messages_process_test.py PATH_TO_QALT"""

import re
import signal
import socket
import sys
import threading
import time
import unittest

import qalt_process_test as qalt

LISTENING = re.compile(r"^RPC server: listening on \S+ port \d+$")
HOVER_LINE = "API call was not received, entering hover mode for safety"


class Run:
    """One Qalt with both streams read as they come; `end` returns the exit status once both
    streams have been read to their end."""

    def __init__(self, settings):
        self.qalt = qalt.QaltProcess(settings)
        self.port = self.qalt.port
        self.stdout = []
        self.stderr = []
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._read_stdout, daemon=True),
                        threading.Thread(target=self._read_stderr, daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read_stdout(self):
        while (line := self.qalt.lines.get()) is not None:
            with self.lock:
                self.stdout.append(line)

    def _read_stderr(self):
        while (line := self.qalt.stderr.lines.get()) is not None:
            with self.lock:
                self.stderr.append(line)

    def streams(self):
        with self.lock:
            return list(self.stdout), list(self.stderr)

    def shown(self):
        out, err = self.streams()
        return "stdout:\n" + "\n".join(out[-80:]) + "\nstderr:\n" + "\n".join(err[-80:])

    def wait_for(self, matches, stream="stdout"):
        """The first line of the stream that `matches` (a text it contains, or a function)."""
        test = matches if callable(matches) else (lambda line: matches in line)

        def found():
            if self.qalt.proc.poll() is not None:
                raise AssertionError(f"Qalt ended early; {self.shown()}")
            out, err = self.streams()
            return next((line for line in (out if stream == "stdout" else err) if test(line)),
                        None)

        return qalt.wait_until(found, lambda line: line is not None,
                               lambda _: f"no line {matches!r} on {stream}; {self.shown()}")

    def client(self):
        return qalt.QaltRpcTest().connect(self.qalt)

    def end(self, signum=signal.SIGTERM):
        try:
            self.qalt.proc.send_signal(signum)
            status = self.qalt.proc.wait(timeout=qalt.EXIT_TIMEOUT_S)
            for reader in self.readers:
                reader.join(timeout=qalt.START_TIMEOUT_S)
            return status
        finally:
            self.qalt.close()


def ardupilot(vehicle_type, **more):
    return dict({"VehicleType": vehicle_type, "UdpIp": "127.0.0.1",
                 "UdpPort": qalt.free_port(socket.SOCK_DGRAM),
                 "ControlPortLocal": qalt.free_port(socket.SOCK_DGRAM)}, **more)


def waiting_line(name, vehicle):
    return (f'Vehicle "{name}" waits for ArduPilot: it sends its sensor data to UDP '
            f'127.0.0.1:{vehicle["UdpPort"]} ("UdpIp", "UdpPort") and listens for the replies on '
            f'UDP 127.0.0.1:{vehicle["ControlPortLocal"]} ("LocalHostIp", "ControlPortLocal"); '
            "its steps wait until ArduPilot answers")


class MessagesTestCase(unittest.TestCase):
    def start(self, settings):
        run = Run(settings)
        self.addCleanup(run.qalt.close)
        return run

    def ok(self, client, method, *params):
        error, result = client.call(method, *params)
        self.assertIsNone(error, f"{method}{params!r}")
        return result


class ArduPilotWaitTest(MessagesTestCase):
    def test_a_vehicle_without_ardupilot_says_once_what_it_waits_for_and_where(self):
        copter = ardupilot("ArduCopter")
        rover = ardupilot("ArduRover", Sensors={"Imu": {"SensorType": 2, "Enabled": True}})
        cases = [("Copter", {"SimMode": "Multirotor", "Vehicles": {"Copter": copter}}, copter),
                 ("Rover", {"SimMode": "Car", "Vehicles": {"Rover": rover}}, rover)]
        runs = [(name, self.start(settings), vehicle) for name, settings, vehicle in cases]
        for name, run, vehicle in runs:
            with self.subTest(name):
                run.wait_for(waiting_line(name, vehicle))
                if name == "Copter":
                    # The physics step waits, the game thread goes on: its calls are answered.
                    client = run.client()
                    try:
                        self.assertEqual(self.ok(client, "listVehicles"), ["Copter"])
                        self.ok(client, "simGetVehiclePose", "Copter")
                    finally:
                        client.close()
                self.assertEqual(run.end(), 0)
                out, err = run.streams()
                self.assertEqual(out.count(waiting_line(name, vehicle)), 1, run.shown())
                # No error for a wait: ArduPilot may simply not have been started yet.
                self.assertEqual([line for line in out + err if "Error while receiving" in line],
                                 [], run.shown())


class Px4StartTest(MessagesTestCase):
    def test_the_px4_example_says_each_start_line_once_and_ends_on_ctrl_c_without_alarm(self):
        port = qalt.free_port()
        run = self.start({"SimMode": "Multirotor", "Vehicles": {"PX4": {
            "VehicleType": "PX4Multirotor", "UseSerial": False, "UseTcp": True, "TcpPort": port,
            "LockStep": True}}})
        waiting = f"Waiting for TCP connection on port {port}, local IP 127.0.0.1"
        run.wait_for(waiting)
        # The screen's copy of each status line is already on the console: it comes after the
        # next frame ends, and is not printed.
        run.wait_for(lambda line: line.startswith("[screen] Collision Count:"))
        # Ctrl-C ends the accept that waits for PX4: a stop, not a failure.
        self.assertEqual(run.end(signal.SIGINT), 0)
        out, err = run.streams()
        both = out + err

        def count(text):
            return sum(line in (text, "[screen] " + text) for line in both)

        for text in ("Opening mavlink connection", "Waiting for mavlink vehicle...", waiting):
            self.assertEqual(count(text), 1, f"{text!r}; {run.shown()}")
        # Nothing connected, so nothing was disconnected.
        self.assertEqual(count("Disconnecting mavlink vehicle"), 0, run.shown())
        alarms = [line for line in both
                  if "Accepting TCP socket failed" in line or "accept failed" in line]
        self.assertEqual(alarms, [], run.shown())
        self.assertNotIn("", both, run.shown())


class StreamsTest(MessagesTestCase):
    def test_warnings_and_errors_go_to_standard_error_and_ordinary_lines_to_standard_output(self):
        copter = ardupilot("ArduCopter")
        run = self.start({"SimMode": "Multirotor", "Vehicles": {"Copter": copter}})
        client = run.client()
        try:
            # Each state read gets default answers; each is told once, whatever the calls.
            for _ in range(3):
                self.ok(client, "getMultirotorState", "Copter")
        finally:
            client.close()
        run.wait_for("Not Implemented: getGpsLocation", stream="stderr")
        run.wait_for(waiting_line("Copter", copter))
        self.assertEqual(run.end(), 0)
        out, err = run.streams()
        ordinary = [
            "LogTemp: StartupModule: Vonrel plugin",
            "Using UDP port %d, local IP 127.0.0.1, remote IP 127.0.0.1 for sending sensor data"
            % copter["UdpPort"],
            "Using UDP port %d for receiving rotor power" % copter["ControlPortLocal"],
            'Default vehicle: Copter (vehicle name "" in RPC calls; the views follow it)',
            waiting_line("Copter", copter),
        ]
        for line in ordinary:
            self.assertIn(line, out, run.shown())
        self.assertEqual(sum(LISTENING.match(line) is not None for line in out), 1, run.shown())
        # Standard error holds the warnings of this run and nothing else.
        self.assertEqual(sorted(err), sorted(
            "Not Implemented: " + call for call in ("setSimulatedGroundTruth",
                                                   "getKinematicsEstimated", "getGpsLocation",
                                                   "getLandedState")), run.shown())
        self.assertEqual([line for line in out if "Not Implemented" in line], [], run.shown())


class FlightLinesTest(MessagesTestCase):
    def sim_seconds(self, client):
        return self.ok(client, "getMultirotorState", "")["timestamp"] / 1e9

    def wait_sim(self, client, seconds):
        start = self.sim_seconds(client)
        qalt.wait_until(lambda: self.sim_seconds(client) - start >= seconds,
                        what=f"{seconds} s of simulated time never passed")

    def test_the_lines_of_an_ordinary_flight_are_only_those_that_are_true(self):
        run = self.start({})
        client = run.client()
        try:
            self.ok(client, "enableApiControl", True, "")
            # The firmware starts armed: the first request arms it as far as anyone can tell.
            self.assertTrue(self.ok(client, "armDisarm", True, ""))
            run.wait_for("[screen] Vehicle is armed")
            self.assertTrue(self.ok(client, "takeoff", 20, ""))
            # The take-off has ended and the firmware hovers: that is what was asked.
            self.wait_sim(client, 1.0)
            self.assertTrue(self.ok(client, "land", 60, ""))
            qalt.wait_until_landed_at_rest(client)
            self.wait_sim(client, 1.0)
            ordinary_flight_end = len(run.streams()[0])
            # A second arming request finds it armed already, which is now true.
            self.assertTrue(self.ok(client, "armDisarm", True, ""))
            run.wait_for("[screen] Vehicle is already armed")
            # A drone that drops out of the air does collide with the ground.
            self.assertTrue(self.ok(client, "takeoff", 20, ""))
            self.assertTrue(self.ok(client, "armDisarm", False, ""))
            run.wait_for(lambda line: re.match(r"^\[screen\] Collision#\d+ with Ground", line))
        finally:
            client.close()
        self.assertEqual(run.end(), 0)
        out, err = run.streams()
        flight = out[:ordinary_flight_end]
        for untrue in ("[screen] Vehicle is already armed", "[screen] " + HOVER_LINE):
            self.assertNotIn(untrue, flight, run.shown())
        self.assertEqual([line for line in flight if "Collision#" in line], [], run.shown())
        self.assertEqual(out.count("[screen] Vehicle is already armed"), 1, run.shown())


class ScreenEchoTest(MessagesTestCase):
    def test_a_car_under_api_control_shows_its_control_mode_once_as_each_frame_leaves_it(self):
        run = self.start({"SimMode": "Car"})
        client = run.client()
        try:
            run.wait_for("[screen] Control Mode: Keyboard")
            self.ok(client, "enableApiControl", True, "")
            self.ok(client, "setCarControls", {
                "throttle": 0.3, "steering": 0.0, "brake": 0.0, "handbrake": False,
                "is_manual_gear": False, "manual_gear": 0, "gear_immediate": True}, "")
            run.wait_for("[screen] Control Mode: API")
            # The car re-posts the line every frame, "Keyboard" first: seconds of frames pass.
            start = self.ok(client, "getCarState", "")["timestamp"]
            qalt.wait_until(
                lambda: self.ok(client, "getCarState", "")["timestamp"] - start >= 3e9,
                what="3 s of simulated time never passed")
        finally:
            client.close()
        self.assertEqual(run.end(), 0)
        out, _ = run.streams()
        modes = [line for line in out if line.startswith("[screen] Control Mode: ")]
        self.assertEqual(modes, ["[screen] Control Mode: Keyboard", "[screen] Control Mode: API"],
                         run.shown())


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
