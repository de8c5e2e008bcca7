#!/usr/bin/env python3
"""SIGTERM and SIGINT end a running Qalt with status 0 whatever its peers and clients do: an
ArduCopter or ArduRover whose ArduPilot never answers, a PX4 vehicle whose PX4 falls silent in
the middle of lock-step, and a client waiting in a timed or counted run. Afterwards the ports
the run held can be bound again, and the waiting client has its error reply or its end of
stream. Each run's time from the signal to its end is written to standard error.
Usage: shutdown_process_test.py PATH_TO_QALT [PATH_TO_NODE PATH_TO_PX4_NODE_PEER]
(the PX4 case needs node-mavlink on NODE_PATH, and is skipped without a node)."""

import json
import queue
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

import qalt_process_test as qalt

NODE = None
PX4_PEER = None
# Generous, so a run that never ends fails the test instead of hanging it; the aim is 2 s.
EXIT_S = qalt.EXIT_TIMEOUT_S
ROTOR_POWER = "for receiving rotor power"


def bindable(port, kind):
    """Whether a new socket of the kind can bind the loopback port, as the next run's would."""
    with socket.socket(socket.AF_INET, kind) as probe:
        if kind == socket.SOCK_STREAM:
            # As a listener binds: a closed connection's TIME_WAIT does not hold the port.
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


class WaitingCall:
    """One RPC call on a connection of its own, answered (or cut off) on a thread."""

    def __init__(self, run, method, *params):
        self.client = qalt.QaltRpcTest().connect(run)
        self.outcome = queue.Queue()
        self.thread = threading.Thread(target=self._call, args=(method,) + params, daemon=True)
        self.thread.start()

    def _call(self, method, *params):
        try:
            self.outcome.put(("reply",) + self.client.call(method, *params))
        except OSError as error:
            self.outcome.put(("closed", error))

    def pending(self):
        return self.outcome.empty()

    def result(self):
        try:
            return self.outcome.get(timeout=EXIT_S)
        finally:
            self.client.close()


class Px4Peer:
    """The node-mavlink PX4 over UDP, echoing every sensor message until told to fall silent."""

    def __init__(self, port):
        self.proc = subprocess.Popen([NODE, PX4_PEER, "udp", str(port)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.reports = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.reports.put(json.loads(line))

    def answers(self):
        """The answer count of the next report (one comes every 200 ms)."""
        return self.reports.get(timeout=qalt.START_TIMEOUT_S)["answers"]

    def fall_silent(self):
        self.proc.stdin.write("silent\n")
        self.proc.stdin.flush()

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=EXIT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class ShutdownProcessTest(unittest.TestCase):
    def start(self, settings):
        run = qalt.QaltProcess(settings)
        self.addCleanup(run.close)
        return run

    def end(self, run, name, signum=signal.SIGTERM):
        """Signals the run and waits for its end; it must end with status 0."""
        signalled = time.monotonic()
        run.proc.send_signal(signum)
        try:
            status = run.proc.wait(timeout=EXIT_S)
        except subprocess.TimeoutExpired:
            self.fail(f"{name}: still running {EXIT_S} s after {signum.name}")
        print(f"{name}: ended {time.monotonic() - signalled:.3f} s after {signum.name}",
              file=sys.stderr)
        self.assertEqual(status, 0, name)

    def assert_ports_free(self, name, ports):
        for port, kind in ports:
            self.assertTrue(bindable(port, kind), f"{name}: port {port} is still held")

    def test_a_silent_ardupilot_holds_up_no_signal(self):
        for name, mode, vehicle, signum in (
                ("silent ArduCopter", "Multirotor", {"VehicleType": "ArduCopter"},
                 signal.SIGTERM),
                ("silent ArduRover", "Car", {
                    "VehicleType": "ArduRover",
                    "Sensors": {"Imu": {"SensorType": 2, "Enabled": True}}}, signal.SIGINT)):
            with self.subTest(name):
                control_port = qalt.free_port(socket.SOCK_DGRAM)
                vehicle = dict(vehicle, UdpIp="127.0.0.1",
                               UdpPort=qalt.free_port(socket.SOCK_DGRAM),
                               ControlPortLocal=control_port)
                run = self.start({"SimMode": mode, "Vehicles": {"Ardu": vehicle}})
                run.wait_for_line(ROTOR_POWER)
                # Serving: the vehicle's steps wait for replies that never come.
                qalt.QaltRpcTest().connect(run).close()
                self.assertIsNone(run.proc.poll(), name)
                self.end(run, name, signum)
                self.assert_ports_free(name, [(control_port, socket.SOCK_DGRAM),
                                              (run.port, socket.SOCK_STREAM)])

    def test_a_px4_that_falls_silent_in_lock_step_holds_up_no_signal(self):
        if NODE is None:
            self.skipTest("no node to play PX4")
        port = qalt.free_port(socket.SOCK_DGRAM)
        peer = Px4Peer(port)
        self.addCleanup(peer.close)
        run = self.start({"SimMode": "Multirotor", "ClockType": "SteppableClock", "Vehicles": {
            "Px4": {"VehicleType": "PX4Multirotor", "UseSerial": False, "UseTcp": False,
                    "UdpIp": "127.0.0.1", "UdpPort": port, "ControlIp": "", "LockStep": True}}})
        # The peer's reports stop, failing the wait, should it end early.
        qalt.wait_until(peer.answers, lambda answers: answers > 100, "PX4 was never answering")
        run.wait_for_line("Enabling lockstep mode")
        peer.fall_silent()
        # Once a report shows no new answer, the simulation waits for one that never comes.
        counts = [peer.answers()]

        def unchanged():
            counts.append(peer.answers())
            return counts[-1] == counts[-2]

        qalt.wait_until(unchanged, what="the PX4 peer never fell silent")
        self.end(run, "PX4 silent in lock-step")
        self.assert_ports_free("PX4 silent in lock-step", [(run.port, socket.SOCK_STREAM)])

    def test_a_client_waiting_for_a_run_to_end_holds_up_no_signal(self):
        for name, method, count, signum in (
                ("continue for time", "simContinueForTime", 1e6, signal.SIGTERM),
                # The largest count is a run of 2^32 - 1 frames, not one that wraps to none.
                ("continue for frames", "simContinueForFrames", 4294967295, signal.SIGINT)):
            with self.subTest(name):
                run = self.start({"SimMode": "Multirotor", "ClockType": "SteppableClock"})
                watcher = qalt.QaltRpcTest().connect(run)
                self.addCleanup(watcher.close)

                def now():
                    error, state = watcher.call("getMultirotorState", "")
                    self.assertIsNone(error)
                    return state["timestamp"]

                waiting = WaitingCall(run, method, count)
                # Still waiting after the simulation has run on for a simulated second.
                begun = now()
                qalt.wait_until(now, lambda stamp: stamp > begun + 10 ** 9,
                                f"{name}: simulated time stands still")
                if not waiting.pending():
                    self.fail(f"{name} ended early: {waiting.result()}")
                self.end(run, name, signum)
                outcome = waiting.result()
                if outcome[0] == "reply":
                    _, error, _ = outcome
                    self.assertIn("the simulation is stopping", str(error), name)
                self.assert_ports_free(name, [(run.port, socket.SOCK_STREAM)])


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    if len(sys.argv) > 2:
        NODE = sys.argv.pop(1)
        PX4_PEER = sys.argv.pop(1)
    unittest.main()
