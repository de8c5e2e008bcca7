#!/usr/bin/env python3
"""Stepping and waiting in the running Qalt: what a client reads after a step is the world at
the step's end; a machine short of processor time slows the simulation instead of making
take-offs end short; waiting commands and timed runs cost no processor time while they wait; a
pause stops simulated time whatever the clock and sim mode; and a resume ends a run still to
come. Usage: stepping_process_test.py PATH_TO_QALT"""

import os
import signal
import sys
import time
import unittest

import qalt_process_test as qalt

YAW_HOLD = {"is_rate": True, "yaw_or_rate": 0.0}
# Bound on the waits in wall time, generous for a loaded or sanitized machine.
WAIT_S = 300
SCENE = {"camera_name": "front_center", "image_type": 0, "pixels_as_float": False,
         "compress": True}
# Where the front camera sits on the drone: 25 cm ahead of its centre, level (body frame, NED).
FRONT_CAMERA_M = (0.25, 0.0, 0.0)


def ok(client, method, *params, timeout=qalt.START_TIMEOUT_S):
    error, result = client.reply(client.send(method, *params), timeout)
    assert error is None, f"{method}{params!r}: {error}"
    return result


def rotate(q, v):
    """v turned by the quaternion record q (body to world)."""
    w, x, y, z = (q[k] for k in ("w_val", "x_val", "y_val", "z_val"))
    # v + 2w (u x v) + 2 u x (u x v), u the vector part.
    u = (x, y, z)
    def cross(a, b):
        return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])
    t = tuple(2 * c for c in cross(u, v))
    return tuple(v[i] + w * t[i] + cross(u, t)[i] for i in range(3))


def orientation_gap(q, p):
    """How far apart two orientation records are: the largest component difference, q and -q
    being the same orientation."""
    keys = ("w_val", "x_val", "y_val", "z_val")
    return min(max(abs(q[k] - p[k]) for k in keys), max(abs(q[k] + p[k]) for k in keys))


def printed(run):
    lines = []
    while not run.lines.empty():
        lines.append(run.lines.get())
    return lines[-20:]


def cpu_seconds(pid):
    """User and system processor seconds of the process so far, from /proc."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def threads(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError("no thread count in /proc")


def cores_busy(pid, seconds=3.0):
    """The cores the process keeps busy over `seconds` of wall time."""
    wall, cpu = time.monotonic(), cpu_seconds(pid)
    time.sleep(seconds)
    return (cpu_seconds(pid) - cpu) / (time.monotonic() - wall)


class ReadsAfterAStepProcessTest(qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "Multirotor", "ClockType": "SteppableClock"}
    EXIT_S = qalt.TERM_EXIT_S

    def test_the_pose_rotor_states_and_camera_pose_are_the_physics_at_the_steps_end(self):
        c = self.client
        ok(c, "simPause", True)
        ok(c, "enableApiControl", True, "")
        ok(c, "armDisarm", True, "")
        # South (away from every block) at 3 m/s and up: the physics moves 0.3 m a step while
        # the frames go on.
        move = c.send("moveByVelocity", -3.0, 0.0, -0.5, 1e6, 0, YAW_HOLD, "")
        for step in range(30):
            with self.subTest(step=step):
                ok(c, "simContinueForTime", 0.1)
                body = ok(c, "simGetGroundTruthKinematics", "")
                state = ok(c, "getMultirotorState", "")
                pose = ok(c, "simGetVehiclePose", "")
                rotors = ok(c, "getRotorStates", "")
                (image,) = ok(c, "simGetImages", [SCENE], "", False)
                where = qalt.xyz(body["position"])
                for shown, actual in zip(qalt.xyz(pose["position"]), where):
                    self.assertAlmostEqual(shown, actual, delta=1e-4)
                self.assertLess(orientation_gap(pose["orientation"], body["orientation"]), 1e-5)
                self.assertEqual(rotors["timestamp"], state["timestamp"])
                self.assertGreater(min(r["speed"] for r in rotors["rotors"]), 0)
                mount = rotate(body["orientation"], FRONT_CAMERA_M)
                for shown, actual, offset in zip(qalt.xyz(image["camera_position"]), where,
                                                 mount):
                    self.assertAlmostEqual(shown, actual + offset, delta=1e-3)
                self.assertLess(
                    orientation_gap(image["camera_orientation"], body["orientation"]), 1e-5)
        ok(c, "cancelLastTask", "")
        ok(c, "simContinueForTime", 0.1)
        self.assertEqual(c.reply(move), (None, False))


def drone_grid(count, clock_speed):
    """Drones on a 3 m grid on open ground south of the player start, ten to a row."""
    return {"SimMode": "Multirotor", "ClockSpeed": clock_speed, "Vehicles": {
        f"Drone{i}": {"VehicleType": "SimpleFlight", "X": -20 - 3 * (i % 10),
                      "Y": -6 + 3 * (i // 10), "Z": 0} for i in range(count)}}


class StarvedTakeOffsProcessTest(unittest.TestCase):
    DRONES = 50

    def test_fifty_drones_on_one_processor_at_clock_speed_ten_all_take_off(self):
        # One processor for every thread of the run: the commands are starved of time, and the
        # simulation waits for them.
        run = qalt.QaltProcess(drone_grid(self.DRONES, 10), cpus={max(os.sched_getaffinity(0))})
        clients = []
        try:
            clients = [qalt.QaltRpcTest().connect(run) for _ in range(self.DRONES)]
            names = [f"Drone{i}" for i in range(self.DRONES)]
            starts = []
            for client, name in zip(clients, names):
                ok(client, "enableApiControl", True, name)
                self.assertTrue(ok(client, "armDisarm", True, name))
                starts.append(qalt.xyz(ok(client, "getMultirotorState", name)
                                       ["kinematics_estimated"]["position"]))
            take_offs = [client.send("takeoff", 20.0, name)
                         for client, name in zip(clients, names)]
            answers = [client.reply(msgid, WAIT_S) for client, msgid in zip(clients, take_offs)]
            heights = [starts[i][2] - qalt.xyz(ok(clients[i], "getMultirotorState", name)
                                               ["kinematics_estimated"]["position"])[2]
                       for i, name in enumerate(names)]
        except BaseException as error:
            raise AssertionError(f"{error!r}; Qalt printed: {printed(run)}") from error
        finally:
            for client in clients:
                client.close()
            status = run.end(signal.SIGTERM, timeout=30)
        self.assertEqual(status, 0)
        self.assertEqual([a for a in answers if a != (None, True)], [])
        # The take-off height is 2 m; the climb ends within the path's 0.5 m tolerance.
        self.assertEqual([(n, h) for n, h in zip(names, heights) if abs(h - 2.0) > 0.5], [])


class WaitingCostsNothingProcessTest(qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "Multirotor"}
    EXIT_S = qalt.TERM_EXIT_S
    TIMED_RUNS = 200

    def test_a_held_command_and_waiting_timed_runs_keep_the_processors_free(self):
        c = self.client
        qalt.wait_until_landed_at_rest(c)
        ok(c, "enableApiControl", True, "")
        ok(c, "armDisarm", True, "")
        self.assertTrue(ok(c, "takeoff", 20.0, "", timeout=WAIT_S))
        pid = self.run_.proc.pid
        hovering = cores_busy(pid)

        held = qalt.QaltRpcTest().connect(self.run_)
        waiters = []
        try:
            before = threads(pid)
            command = held.send("moveByVelocityZ", 0.0, 0.0, -3.0, 30.0, 0, YAW_HOLD, "")
            # Each timed run on a connection of its own: one client's runs take turns.
            for _ in range(self.TIMED_RUNS):
                waiter = qalt.QaltRpcTest().connect(self.run_)
                waiters.append((waiter, waiter.send("simContinueForTime", 1e6)))
            # Each waiting call has a thread of its own (the take-off's, idle now, may serve
            # one): all are waiting once they are there.
            qalt.wait_until(lambda: threads(pid), lambda n: n >= before + self.TIMED_RUNS,
                            lambda n: f"{n - before} of {self.TIMED_RUNS + 1} calls waiting",
                            WAIT_S)
            waiting = cores_busy(pid)
            self.assertLess(waiting - hovering, 0.3, f"hovering {hovering}, waiting {waiting}")
        finally:
            # A pause ends every timed run, a cancel the command.
            ok(c, "simPause", True)
            for waiter, msgid in waiters:
                self.assertEqual(waiter.reply(msgid, WAIT_S), (None, None))
                waiter.close()
            ok(c, "cancelLastTask", "")
            ok(c, "simPause", False)
            self.assertEqual(held.reply(command, WAIT_S), (None, False))
            held.close()


def sim_stamp(client, mode):
    """Simulated nanoseconds as the mode's vehicle reports them."""
    if mode == "Car":
        return ok(client, "getCarState", "")["timestamp"]
    if mode == "Multirotor":
        return ok(client, "getMultirotorState", "")["timestamp"]
    return ok(client, "simGetImages", [SCENE], "", False)[0]["time_stamp"]


class PauseStopsTimeProcessTest(unittest.TestCase):
    PAUSE_S = 1.5

    def test_a_pause_stops_simulated_time_on_every_clock_and_sim_mode(self):
        # A stepped clock stands still between steps anyway; a car's follows the frames.
        for mode, clock in (("Car", "ScalableClock"), ("Car", "SteppableClock"),
                            ("ComputerVision", "ScalableClock"), ("Multirotor", "ScalableClock")):
            with self.subTest(mode=mode, clock=clock):
                run = qalt.QaltProcess({"SimMode": mode, "ClockType": clock})
                try:
                    client = qalt.QaltRpcTest().connect(run)
                    ok(client, "simPause", True)
                    paused_at = sim_stamp(client, mode)
                    time.sleep(self.PAUSE_S)
                    self.assertEqual(sim_stamp(client, mode), paused_at)
                    if mode != "ComputerVision":
                        # A run after the pause lasts what was asked, the pause not in it:
                        # within one frame or physics step of it.
                        ok(client, "simContinueForTime", 0.5, timeout=WAIT_S)
                        ran = (sim_stamp(client, mode) - paused_at) * 1e-9
                        self.assertGreaterEqual(ran, 0.5 - 1e-6)
                        self.assertLess(ran, 0.5 + self.PAUSE_S / 2)
                    client.close()
                finally:
                    status = run.end(signal.SIGTERM)
                self.assertEqual(status, 0)


class AResumeEndsARunProcessTest(qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "Car"}
    EXIT_S = qalt.TERM_EXIT_S

    def test_a_resume_during_a_run_ends_it_and_the_car_runs_on(self):
        resumer = qalt.QaltRpcTest().connect(self.run_)
        try:
            # Each run would last 2 s (200 frames of 10 ms at the tests' frame rate).
            for method, amount in (("simContinueForFrames", 200), ("simContinueForTime", 2.0)):
                with self.subTest(method):
                    ok(self.client, "simPause", True)
                    start = sim_stamp(resumer, "Car")
                    run = self.client.send(method, amount)
                    qalt.wait_until(lambda: ok(resumer, "simIsPaused"), lambda paused: not paused,
                                    "the run never began", WAIT_S)
                    ok(resumer, "simPause", False)
                    self.assertEqual(self.client.reply(run, WAIT_S), (None, None))
                    # Running on: no pause at the end the run had.
                    qalt.wait_until(lambda: sim_stamp(resumer, "Car") - start,
                                    lambda ran: ran > 3.5e9, "simulated time stood still", 60)
                    self.assertFalse(ok(resumer, "simIsPaused"))
            # A short run and a resume sent at once, as one client's calls: the resume takes
            # effect after the run began and ends it, whether or not its frames were done.
            for method, amount in (("simContinueForFrames", 2), ("simContinueForTime", 0.02)):
                with self.subTest(method=method, at_once=True):
                    ok(self.client, "simPause", True)
                    start = sim_stamp(resumer, "Car")
                    run = self.client.send(method, amount)
                    resume = self.client.send("simPause", False)
                    self.assertEqual(self.client.reply(run, WAIT_S), (None, None))
                    self.assertEqual(self.client.reply(resume, WAIT_S), (None, None))
                    qalt.wait_until(lambda: sim_stamp(resumer, "Car") - start,
                                    lambda ran: ran > 1.5e9, "simulated time stood still", 60)
                    self.assertFalse(ok(resumer, "simIsPaused"))
        finally:
            resumer.close()


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
