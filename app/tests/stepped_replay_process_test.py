#!/usr/bin/env python3
"""A stepped run replays: the same settings and the same calls, made while the world is paused
and stepped by simContinueForTime or simContinueForFrames, give the same values bit for bit in
two fresh Qalt processes, the second kept to one processor. Each case reads, after every step,
everything a client can read of its vehicle: states, sensors with their noise, rotor states,
poses, images and their camera poses. Time stamps are compared as time since the case's first
reading, since a stepped clock starts at the wall time. Usage:
stepped_replay_process_test.py PATH_TO_QALT"""

import math
import os
import signal
import struct
import sys
import threading
import time
import unittest

import qalt_process_test as qalt

YAW_HOLD = {"is_rate": True, "yaw_or_rate": 0.0}
IMAGES = [{"camera_name": "front_center", "image_type": 0, "pixels_as_float": False,
           "compress": False},
          {"camera_name": "front_center", "image_type": 1, "pixels_as_float": True,
           "compress": False}]
# Bound on the wait for a command's answer once the steps that end it have run.
REPLY_S = 120


class Stepper:
    """One client of a paused world: it steps the world and reads everything after each step."""

    def __init__(self, client, vehicle_reads):
        self.client = client
        self.vehicle_reads = vehicle_reads
        self.readings = []

    def ok(self, method, *params):
        error, result = self.client.call(method, *params)
        assert error is None, f"{method}{params!r}: {error}"
        return result

    def send(self, method, *params):
        """A command sent without waiting; a client's later calls take effect after it began."""
        return self.client.send(method, *params)

    def answer(self, msgid):
        error, result = self.client.reply(msgid, REPLY_S)
        assert error is None, error
        return result

    def step(self, method, amount, times):
        for _ in range(times):
            self.ok(method, amount)
            self.readings.append([self.ok(*read) for read in self.vehicle_reads])


MULTIROTOR_READS = [
    ("getMultirotorState", ""), ("simGetGroundTruthKinematics", ""),
    ("simGetGroundTruthEnvironment", ""), ("simGetCollisionInfo", ""),
    ("getImuData", "", ""), ("getBarometerData", "", ""), ("getMagnetometerData", "", ""),
    ("getGpsData", "", ""), ("getRotorStates", ""), ("simGetVehiclePose", ""),
    ("simGetImages", IMAGES, "", False)]
CAR_READS = [
    ("getCarState", ""), ("simGetGroundTruthKinematics", ""), ("simGetCollisionInfo", ""),
    ("simGetVehiclePose", ""), ("simGetImages", IMAGES, "", False)]


def start_flying(run):
    run.ok("enableApiControl", True, "")
    run.ok("armDisarm", True, "")


def free_fall(run):
    pose = run.ok("simGetVehiclePose", "")
    pose["position"]["z_val"] -= 5
    run.ok("simSetVehiclePose", pose, True, "")
    run.step("simContinueForTime", 0.1, 25)


def one_move(run):
    start_flying(run)
    move = run.send("moveToPosition", 3.0, 2.0, -3.0, 2.0, 30.0, 0, YAW_HOLD, -1.0, 1.0, "")
    run.step("simContinueForTime", 0.1, 40)
    run.readings.append(run.answer(move))


def two_moves(method, amount, steps):
    def moves(run):
        start_flying(run)
        first = run.send("moveByVelocity", 1.0, -0.5, -1.0, 1.0, 0, YAW_HOLD, "")
        run.step(method, amount, steps)
        # Long over by now: the second starts from a paused world, as a client's next call does.
        run.readings.append(run.answer(first))
        second = run.send("moveToPosition", 0.0, 0.0, -2.0, 1.5, 30.0, 0, YAW_HOLD, -1.0, 1.0, "")
        run.step(method, amount, steps)
        run.readings.append(run.answer(second))
    return moves


def take_off_and_hover(run):
    start_flying(run)
    take_off = run.send("takeoff", 20.0, "")
    run.step("simContinueForTime", 0.1, 60)
    run.readings.append(run.answer(take_off))
    run.step("simContinueForTime", 0.1, 10)


def car_drive(run):
    run.ok("enableApiControl", True, "")
    run.ok("setCarControls", {"throttle": 0.6, "steering": 0.3, "brake": 0.0, "handbrake": False,
                              "is_manual_gear": False, "manual_gear": 0, "gear_immediate": True},
           "")
    run.step("simContinueForTime", 0.1, 30)


def camera_poses(run):
    # No stepped time here: the calls themselves are the steps.
    for i in range(8):
        pose = {"position": {"x_val": 0.4 * i, "y_val": -0.3 * i, "z_val": -1.0 - 0.2 * i},
                "orientation": {"w_val": math.cos(0.05 * i), "x_val": 0.0, "y_val": 0.0,
                                "z_val": math.sin(0.05 * i)}}
        run.ok("simSetVehiclePose", pose, True, "")
        run.readings.append([run.ok("simGetVehiclePose", ""),
                             run.ok("simGetCameraInfo", "front_center", "", False),
                             run.ok("simGetImages", IMAGES, "", False)])


def flattened(value, path=""):
    """(path, leaf) of every value in a nested reading."""
    if isinstance(value, dict):
        for key, item in value.items():
            yield from flattened(item, f"{path}/{key}")
    elif isinstance(value, (list, tuple)):
        for index, item in enumerate(value):
            yield from flattened(item, f"{path}[{index}]")
    else:
        yield path, value


def same(path, a, b):
    """Bit for bit: floats by their bytes, so that -0.0 and NaN compare as they are."""
    if isinstance(a, float) and isinstance(b, float):
        return struct.pack("<d", a) == struct.pack("<d", b)
    if path.rsplit("/", 1)[-1] in UTC_STAMPS:
        return abs(a - b) <= 1
    return type(a) is type(b) and a == b


STAMPS = ("timestamp", "time_stamp")  # nanoseconds of the clock
UTC_STAMPS = ("time_utc",)            # microseconds, the GPS fix's


def since_first(leaves):
    """Time stamps as time since the case's first one (a stamp of 0, none, stays 0). The GPS
    fix's UTC time, the clock's nanoseconds times 0.001 in double precision, keeps the rounding
    of the wall time the clock started at: it is compared to the microsecond."""
    bases = {}
    out = []
    for path, value in leaves:
        name = path.rsplit("/", 1)[-1]
        for names in (STAMPS, UTC_STAMPS):
            if name in names and isinstance(value, int) and value > 0:
                value -= bases.setdefault(names, value)
        out.append((path, value))
    return out


class SteppedRun:
    """One case in one fresh Qalt: paused and reset, so that the first step starts from the
    start of play whatever ran before the pause, then the case's calls. A step comes before the
    reset, since the flight firmware refuses a second reset before its first step, which a pause
    right after the start may not have let it take."""

    def __init__(self, settings, case, reads, cpus=None, running_s=0, env=None):
        self.settings, self.case, self.reads, self.cpus = settings, case, reads, cpus
        self.env = env
        self.running_s = running_s
        self.leaves = None
        self.failure = None

    def __call__(self):
        run = qalt.QaltProcess(self.settings, cpus=self.cpus, env=self.env)
        try:
            client = qalt.QaltRpcTest().connect(run)
            try:
                stepper = Stepper(client, self.reads)
                time.sleep(self.running_s)
                stepper.ok("simPause", True)
                if self.settings["SimMode"] != "ComputerVision":
                    stepper.ok("simContinueForTime", 0)
                stepper.ok("reset")
                self.case(stepper)
                self.leaves = since_first(flattened(stepper.readings))
            finally:
                client.close()
            status = run.end(signal.SIGTERM)
            assert status == 0, f"Qalt exited with status {status}"
        except BaseException as error:  # reported on the test's thread
            printed = []
            while not run.lines.empty():
                printed.append(run.lines.get())
            self.failure = f"{error!r}; Qalt printed: {printed[-20:]}"
            run.close()


def one_processor():
    return {max(os.sched_getaffinity(0))}


class SteppedReplayProcessTest(unittest.TestCase):
    def test_the_same_calls_give_the_same_values_bit_for_bit(self):
        stepped = {"ClockType": "SteppableClock"}
        multirotor = dict(stepped, SimMode="Multirotor")
        cases = [
            ("free fall onto the ground", dict(multirotor, ClockSpeed=2), free_fall,
             MULTIROTOR_READS),
            ("one move from the ground", multirotor, one_move, MULTIROTOR_READS),
            ("two moves", dict(multirotor, ClockSpeed=3),
             two_moves("simContinueForTime", 0.1, 25), MULTIROTOR_READS),
            ("two moves stepped by frames", multirotor, two_moves("simContinueForFrames", 6, 25),
             MULTIROTOR_READS),
            ("take-off then hover", dict(multirotor, ClockSpeed=0.5), take_off_and_hover,
             MULTIROTOR_READS),
            ("a car's drive", dict(stepped, SimMode="Car"), car_drive, CAR_READS),
            ("camera poses without physics", dict(stepped, SimMode="ComputerVision"),
             camera_poses, []),
        ]
        for name, settings, case, reads in cases:
            with self.subTest(name):
                # Side by side: the second kept to one processor, shared with the first's
                # threads' load on a busy machine, and paused a second later, after many more
                # steps of its own.
                runs = [SteppedRun(settings, case, reads),
                        SteppedRun(settings, case, reads, one_processor(), running_s=1)]
                threads = [threading.Thread(target=r) for r in runs]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
                for r in runs:
                    self.assertIsNone(r.failure)
                first, second = runs[0].leaves, runs[1].leaves
                self.assertEqual([p for p, _ in first], [p for p, _ in second])
                differing = [(p, a, b) for (p, a), (_, b) in zip(first, second)
                             if not same(p, a, b)]
                if differing:
                    shown = "; ".join(f"{path}: {a!r:.60} / {b!r:.60}"
                                      for path, a, b in differing[:3])
                    self.fail(f"{len(differing)} of {len(first)} values differ, first {shown}")


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
