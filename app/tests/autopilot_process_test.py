#!/usr/bin/env python3
"""Autopilot vehicles in a running Qalt, each linked to an autopilot played outside it: a PX4
vehicle to PX4 played with node-mavlink (px4_node_peer.js) over UDP and over TCP, in lock-step
with answers that sometimes come late, and one that falls silent;
an ArduCopter-Solo vehicle to a Solo firmware played here over UDP. A msgpack-RPC client pauses
the simulation and reads the sensors the autopilot was sent and the rotors it drives.
Usage: autopilot_process_test.py PATH_TO_QALT PATH_TO_NODE PATH_TO_PX4_NODE_PEER
(NODE_PATH must name a folder holding node-mavlink.)"""

import json
import math
import queue
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

import qalt_process_test as qalt

NODE = None
PX4_PEER = None
# The multirotor mode's physics period, by which a stepped clock steps.
STEP_US = 3000
# Bounds on waits in wall time, generous for a sanitizer build on a loaded machine.
WAIT_S = 60
ENABLING = "Enabling lockstep mode"
SOLO_SENSOR = struct.Struct("<Q17dI")
SOLO_MAGIC = 1280721231
SOLO_PWM = 1300  # every rotor at 0.3


class Px4NodePeer:
    """The node-mavlink PX4, its HIL_SENSOR reports gathered on a thread."""

    def __init__(self, kind, port):
        self.proc = subprocess.Popen([NODE, PX4_PEER, kind, str(port)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.reports = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.reports.put(json.loads(line))

    def sensors(self):
        """The next report's HIL_SENSOR rows [time_usec, xacc, yacc, zacc]."""
        return self.reports.get(timeout=WAIT_S)["sensors"]

    def fall_silent(self):
        self.proc.stdin.write("silent\n")
        self.proc.stdin.flush()

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=qalt.EXIT_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class SoloPeer:
    """A Solo firmware: rotor datagrams to the simulator's control port until a sensor datagram
    comes, then one rotor datagram in answer to each."""

    def __init__(self, control_port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.05)
        self.control = ("127.0.0.1", control_port)
        self.datagrams = []
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        pwm = struct.pack("<14H", *([SOLO_PWM] * 14))
        heard = False
        while not self.stop.is_set():
            if not heard:
                self.sock.sendto(pwm, self.control)
            try:
                datagram, sender = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            heard = True
            self.sock.sendto(pwm, sender)
            with self.lock:
                self.datagrams.append(datagram)

    def received(self):
        with self.lock:
            return list(self.datagrams)

    def close(self):
        self.stop.set()
        self.thread.join()
        self.sock.close()


class AutopilotProcessTest(qalt.RpcTestCase):
    def start(self, vehicle, settings):
        run = qalt.QaltProcess({"SimMode": "Multirotor", "ClockType": "SteppableClock",
                                "Vehicles": {vehicle: settings}})
        self.addCleanup(run.close)
        return run

    def connect(self, run):
        client = qalt.QaltRpcTest().connect(run)
        self.addCleanup(client.close)
        return client

    def end(self, run):
        self.assertEqual(run.end(signal.SIGTERM), 0)

    def assert_rotors_spin(self, client, vehicle):
        rotors = self.ok("getRotorStates", vehicle, client=client)["rotors"]
        self.assertEqual(len(rotors), 4)
        for rotor in rotors:
            self.assertGreater(rotor["speed"], 0, rotors)

    def test_a_px4_vehicle_steps_in_lock_step_with_px4(self):
        for kind, stream in (("udp", socket.SOCK_DGRAM), ("tcp", socket.SOCK_STREAM)):
            with self.subTest(kind):
                port = qalt.free_port(stream)
                peer = Px4NodePeer(kind, port)
                self.addCleanup(peer.close)
                run = self.start("Px4", {
                    "VehicleType": "PX4Multirotor", "UseSerial": False, "UseTcp": kind == "tcp",
                    "TcpPort": port, "UdpIp": "127.0.0.1", "UdpPort": port, "ControlIp": "",
                    "LockStep": True})
                run.wait_for_line(ENABLING)
                client = self.connect(run)
                self.assertEqual(self.ok("listVehicles", client=client), ["Px4"])

                # Once in lock-step, each sensor message waits for the answer to the one before
                # (every tenth comes late) and is exactly one step after it.
                rows = []
                deadline = time.monotonic() + WAIT_S
                while True:
                    rows += peer.sensors()
                    waited = [i for i, row in enumerate(rows) if row[4] != 0]
                    settled = rows[waited[-1] + 1 if waited else 0:]
                    if len(settled) >= 300:
                        break
                    self.assertLess(time.monotonic(), deadline,
                                    f"{len(waited)} sensor messages sent before an answer")
                times = [row[0] for row in settled]
                self.assertEqual({b - a for a, b in zip(times, times[1:])}, {STEP_US})

                # Paused, the last sensor message carries what a client reads.
                self.assertIsNone(self.ok("simPause", True, client=client))
                imu = self.ok("getImuData", "", "Px4", client=client)
                sent_at = imu["time_stamp"] // 1000
                deadline = time.monotonic() + WAIT_S
                while sent_at not in [row[0] for row in rows]:
                    self.assertLess(time.monotonic(), deadline, f"no HIL_SENSOR at {sent_at}")
                    rows += peer.sensors()
                sent = next(row for row in rows if row[0] == sent_at)
                self.assertEqual(sent[1:4], qalt.xyz(imu["linear_acceleration"]))
                self.assertEqual(max(row[0] for row in rows), sent_at)
                # PX4's idle output spins the rotors.
                self.assert_rotors_spin(client, "Px4")

                # Continued, the cycles go on in lock-step.
                self.assertIsNone(self.ok("simPause", False, client=client))
                later = []
                while len(later) < 100:
                    later += [row[0] for row in peer.sensors()]
                self.assertEqual({b - a for a, b in zip(later, later[1:])}, {STEP_US})
                self.assertGreater(later[0], sent_at)
                self.end(run)

    def test_the_world_waits_for_a_px4_that_falls_silent_until_it_counts_as_gone(self):
        port = qalt.free_port(socket.SOCK_DGRAM)
        peer = Px4NodePeer("udp", port)
        self.addCleanup(peer.close)
        # The clock a PX4 vehicle gets by default, which runs by itself.
        run = qalt.QaltProcess({"SimMode": "Multirotor", "Vehicles": {"Px4": {
            "VehicleType": "PX4Multirotor", "UseSerial": False, "UseTcp": False,
            "UdpIp": "127.0.0.1", "UdpPort": port, "ControlIp": "", "LockStep": True}}})
        self.addCleanup(run.close)
        run.wait_for_line(ENABLING)
        client = self.connect(run)

        def stamp():
            return self.ok("getMultirotorState", "Px4", client=client)["timestamp"]

        # The reports from before lock-step are empty too: they are passed first.
        qalt.wait_until(peer.sensors, lambda rows: len(rows) > 0, "no sensor messages", WAIT_S)
        peer.fall_silent()
        qalt.wait_until(peer.sensors, lambda rows: not rows, "the sensor messages went on",
                        WAIT_S)
        held_at = stamp()
        # A client's pause and resume do not release the world, nor count the wait as time,
        # however long PX4 takes (reports come every 200 ms).
        self.assertIsNone(self.ok("simPause", True, client=client))
        self.assertIsNone(self.ok("simPause", False, client=client))
        for _ in range(10):
            self.assertEqual(peer.sensors(), [])
        # The resume restarts the clock and the waiting world's thread stops it again once it
        # wakes: only that wake-up passes (microseconds; milliseconds on a crowded machine).
        self.assertLess(stamp() - held_at, 100e6)
        # Ten seconds of silence and PX4 counts as gone: said once, and the world steps on.
        run.wait_for_error_line("timeout on HilActuatorControlsMessage, resetting lock step mode")
        qalt.wait_until(peer.sensors, lambda rows: len(rows) > 0, "the world stayed held",
                        WAIT_S)
        qalt.wait_until(stamp, lambda now: now - held_at > 1e9, "simulated time stood still",
                        WAIT_S)
        self.end(run)
        self.assertEqual(run.stderr.text().count("timeout on HilActuatorControlsMessage"), 1)

    def test_a_solo_vehicle_exchanges_its_datagrams(self):
        control_port = qalt.free_port(socket.SOCK_DGRAM)
        peer = SoloPeer(control_port)
        self.addCleanup(peer.close)
        run = self.start("Solo", {
            "VehicleType": "ArduCopterSolo", "UdpIp": "127.0.0.1", "UdpPort": 14560,
            "LocalHostIp": "127.0.0.1", "ControlPortLocal": control_port})
        client = self.connect(run)
        self.assertEqual(self.ok("listVehicles", client=client), ["Solo"])
        qalt.wait_until(lambda: len(peer.received()) >= 100, what="too few sensor datagrams",
                        timeout=WAIT_S)

        # Paused, the last datagram carries what a client reads.
        self.assertIsNone(self.ok("simPause", True, client=client))
        imu = self.ok("getImuData", "", "Solo", client=client)
        gps = self.ok("getGpsData", "", "Solo", client=client)
        sent_at = imu["time_stamp"] // 1000
        fields = qalt.wait_until(
            lambda: [SOLO_SENSOR.unpack(d) for d in peer.received() if len(d) == 148],
            lambda fields: any(f[0] == sent_at for f in fields), f"no datagram at {sent_at}",
            WAIT_S)
        last = [f for f in fields if f[0] == sent_at]
        self.assertEqual([len(d) for d in peer.received() if len(d) != 148], [])
        self.assertEqual({f[-1] for f in fields}, {SOLO_MAGIC})
        stamps = [f[0] for f in fields]
        self.assertEqual(stamps, sorted(set(stamps)))

        (_, lat, lon, alt, yaw, vn, ve, vd, ax, ay, az, _, _, _, roll_deg, pitch_deg, yaw_deg,
         speed, _) = last[0]
        fix = gps["gnss"]
        self.assertEqual([lat, lon, alt], [fix["geo_point"][k]
                                           for k in ("latitude", "longitude", "altitude")])
        self.assertEqual([vn, ve, vd], qalt.xyz(fix["velocity"]))
        self.assertAlmostEqual(speed, math.sqrt(vn * vn + ve * ve + vd * vd), places=9)
        self.assertEqual([ax, ay, az], qalt.xyz(imu["linear_acceleration"]))
        self.assertLess(az, -5)  # gravity is felt
        q = imu["orientation"]
        w, x, y, z = (q[k] for k in ("w_val", "x_val", "y_val", "z_val"))
        self.assertAlmostEqual(math.degrees(math.atan2(2 * (w * x + y * z),
                                                       1 - 2 * (x * x + y * y))), roll_deg, 6)
        self.assertAlmostEqual(math.degrees(math.asin(max(-1, min(1, 2 * (w * y - x * z))))),
                               pitch_deg, 6)
        self.assertAlmostEqual(yaw * 57.29577951308232, yaw_deg, 9)
        # The rotor datagrams' PWM drives the rotors.
        self.assert_rotors_spin(client, "Solo")

        self.assertIsNone(self.ok("simPause", False, client=client))
        before = len(peer.received())
        qalt.wait_until(lambda: len(peer.received()) >= before + 50,
                        what="no datagrams after continuing", timeout=WAIT_S)
        self.end(run)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    NODE = sys.argv.pop(1)
    PX4_PEER = sys.argv.pop(1)
    unittest.main()
