#!/usr/bin/env python3
"""Runs what the README shows a user, against the built Qalt: the first-run Python example on
the default world, and each settings example. Usage: readme_process_test.py PATH_TO_QALT"""

import ast
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

import qalt_process_test as qalt

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
DEFAULT_PORT = "41451"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Ports an autopilot example names; a test run takes free ones so parallel tests cannot collide.
AUTOPILOT_PORT_KEYS = ("TcpPort", "UdpPort", "ControlPortLocal")
# What an ArduPilot peer answers each sensor line with: the copter's eleven PWM channels at their
# lowest (1000 us) and the rover's steering and throttle at zero.
ARDUPILOT_REPLIES = {"ArduCopter": struct.pack("<11H", *[1000] * 11),
                     "ArduRover": struct.pack("<ff", 0.0, 0.0)}


def readme_section(title):
    with open(README, encoding="utf-8") as file:
        text = file.read()
    match = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    assert match, f"README has no section {title!r}"
    return match.group(1)


def code_blocks(section, language):
    return re.findall(rf"^```{language}\n(.*?)^```", section, re.M | re.S)


class ArduPilotPeer:
    """Answers every sensor line sent to its UDP port, as ArduPilot does in lock-step."""

    def __init__(self, reply):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.reply = reply
        self.answering = threading.Event()
        self.answering.set()
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()

    def _answer(self):
        while self.answering.is_set():
            try:
                _, sender = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            self.sock.sendto(self.reply, sender)

    def close(self):
        self.answering.clear()
        self.thread.join()
        self.sock.close()


class ReadmeFirstRunTest(unittest.TestCase):
    def test_the_python_example_flies_and_saves_an_image_on_the_default_world(self):
        (example,) = code_blocks(readme_section("A first run"), "python")
        # The example talks to the default port; this run has a free one of its own.
        self.assertEqual(example.count(DEFAULT_PORT), 1)
        run = qalt.QaltProcess({})
        try:
            example = example.replace(DEFAULT_PORT, str(run.port))
            # Run the moment the port answers, as a user would.
            qalt.QaltRpcTest().connect(run).close()
            with tempfile.TemporaryDirectory() as folder:
                script = os.path.join(folder, "first_run.py")
                with open(script, "w", encoding="utf-8") as file:
                    file.write(example)
                done = subprocess.run([sys.executable, script], cwd=folder, capture_output=True,
                                      text=True, timeout=300)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(os.path.join(folder, "front_center.png"), "rb") as png:
                    self.assertEqual(png.read(8), PNG_SIGNATURE)
            self.assertRegex(done.stdout, r"position \(north, east, down in m\): \{'x_val'")
            self.assertIn("saved front_center.png, 256 x 144", done.stdout)
            # The drone looks over the ground from a few metres up: the nearest thing is the
            # ground below the view's lower edge, neither the 1 m of a PNG nor a miss.
            nearest = re.search(r"nearest thing in view: ([0-9.]+) m", done.stdout)
            self.assertIsNotNone(nearest, done.stdout)
            self.assertGreater(float(nearest.group(1)), 1.0)
            self.assertLess(float(nearest.group(1)), 100.0)
        finally:
            status = run.end(signal.SIGTERM)
        self.assertEqual(status, 0)


class ReadmeTwoDronesTest(unittest.TestCase):
    def test_the_two_drones_meet_over_one_point(self):
        (first_run,) = code_blocks(readme_section("A first run"), "python")
        client_class = first_run.split("\nqalt = Client()")[0]
        settings_section = readme_section("Settings")
        (example,) = code_blocks(settings_section, "python")
        settings = json.loads(code_blocks(settings_section, "json")[0])
        self.assertEqual(sorted(settings["Vehicles"]), ["Drone1", "Drone2"])
        run = qalt.QaltProcess(settings)
        try:
            qalt.QaltRpcTest().connect(run).close()
            with tempfile.TemporaryDirectory() as folder:
                script = os.path.join(folder, "two_drones.py")
                with open(script, "w", encoding="utf-8") as file:
                    file.write(client_class.replace(DEFAULT_PORT, str(run.port)) + "\n" + example)
                done = subprocess.run([sys.executable, script], cwd=folder, capture_output=True,
                                      text=True, timeout=300)
            self.assertEqual(done.returncode, 0, done.stderr)
            where = {name: ast.literal_eval(position) for name, position in
                     re.findall(r"^(\w+) is at (\{.*\})$", done.stdout, re.M)}
            self.assertEqual(sorted(where), ["Drone1", "Drone2"], done.stdout)
            # Over one point of the world, 2 m apart in height; before the mend of the example
            # Drone2 stayed 4 m east of Drone1.
            for name, z in (("Drone1", -3), ("Drone2", -5)):
                self.assertAlmostEqual(where[name]["x_val"], 10, delta=0.6, msg=name)
                self.assertAlmostEqual(where[name]["y_val"], 2, delta=0.6, msg=name)
                self.assertAlmostEqual(where[name]["z_val"], z, delta=0.6, msg=name)
        finally:
            status = run.end(signal.SIGTERM)
        self.assertEqual(status, 0)


class ReadmeSettingsTest(qalt.RpcTestCase):
    def test_each_settings_example_starts_its_vehicles(self):
        examples = code_blocks(readme_section("Settings"), "json")
        self.assertEqual(len(examples), 6)
        for text in examples:
            settings = json.loads(text)
            with self.subTest(settings.get("SimMode"), vehicles=list(settings.get("Vehicles", {}))):
                for vehicle in settings.get("Vehicles", {}).values():
                    for key in AUTOPILOT_PORT_KEYS:
                        if key in vehicle:
                            vehicle[key] = qalt.free_port()
                    reply = ARDUPILOT_REPLIES.get(vehicle["VehicleType"])
                    if reply is not None:
                        peer = ArduPilotPeer(reply)
                        self.addCleanup(peer.close)
                        vehicle["UdpPort"] = peer.port
                run = qalt.QaltProcess(settings)
                try:
                    self.client = qalt.QaltRpcTest().connect(run)
                    try:
                        expected = sorted(settings.get("Vehicles", {"ComputerVision": None}))
                        self.assertEqual(sorted(self.ok("listVehicles")), expected)
                        # A vehicle given a place starts there (north and east of the player
                        # start; a drone then settles on the ground).
                        for name, vehicle in settings.get("Vehicles", {}).items():
                            if {"X", "Y", "Z"} & set(vehicle):
                                place = qalt.xyz(self.ok("simGetObjectPose", name)["position"])
                                self.assertAlmostEqual(place[0], vehicle.get("X"), delta=0.05)
                                self.assertAlmostEqual(place[1], vehicle.get("Y"), delta=0.05)
                    finally:
                        self.client.close()
                finally:
                    status = run.end(signal.SIGTERM)
                self.assertEqual(status, 0)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
