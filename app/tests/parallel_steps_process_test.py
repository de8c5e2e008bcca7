#!/usr/bin/env python3
"""Drones are stepped on several threads at once, and what they do does not depend on how many:
the same stepped flight of fifty drones, each with a command of its own, gives the same values
bit for bit in a Qalt stepping on one thread and in one stepping on eight (QALT_STEP_THREADS).
Usage: parallel_steps_process_test.py PATH_TO_QALT"""

import sys
import threading
import unittest

import qalt_process_test as qalt
from stepped_replay_process_test import YAW_HOLD, SteppedRun, same

DRONES = 50
STEPS = 20


def drone(i):
    return f"Drone{i}"


def settings():
    # On open ground north of the default world's houses and trees.
    vehicles = {drone(i): {"VehicleType": "SimpleFlight", "X": 100 + 3 * (i % 10),
                           "Y": -6 + 3 * (i // 10), "Z": 0} for i in range(DRONES)}
    return {"SimMode": "Multirotor", "ClockType": "SteppableClock", "ClockSpeed": 2,
            "Vehicles": vehicles}


def reads():
    out = []
    for i in range(DRONES):
        name = drone(i)
        out += [("getMultirotorState", name), ("getImuData", "", name),
                ("getBarometerData", "", name), ("getGpsData", "", name),
                ("getRotorStates", name), ("simGetVehiclePose", name)]
    return out


def fifty_moves(stepper):
    """Every drone armed and sent off on a velocity of its own, then stepped and read after
    each step."""
    moves = []
    for i in range(DRONES):
        stepper.ok("enableApiControl", True, drone(i))
        stepper.ok("armDisarm", True, drone(i))
        moves.append(stepper.send("moveByVelocity", 0.1 * (i % 7) - 0.3, 0.05 * (i % 5),
                                  -1.0 - 0.02 * i, 1.5, 0, YAW_HOLD, drone(i)))
    stepper.step("simContinueForTime", 0.1, STEPS)
    stepper.readings.append([stepper.answer(move) for move in moves])


def flight_on(threads):
    """The flight in one fresh Qalt with `threads` stepping threads."""
    return SteppedRun(settings(), fifty_moves, reads(), env={"QALT_STEP_THREADS": str(threads)})


class ParallelStepsProcessTest(unittest.TestCase):
    def test_one_thread_and_eight_give_the_same_flight_bit_for_bit(self):
        flights = [flight_on(1), flight_on(8)]
        workers = [threading.Thread(target=flight) for flight in flights]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        for flight in flights:
            self.assertIsNone(flight.failure)
        alone, shared = flights[0].leaves, flights[1].leaves
        self.assertEqual([p for p, _ in alone], [p for p, _ in shared])
        # The drones flew: the last drone's height after the last step is not where it started.
        heights = [v for p, v in alone if p.endswith("/position/z_val")]
        self.assertLess(heights[-1], heights[len(heights) // STEPS - 1] - 0.5)
        differing = [(p, a, b) for (p, a), (_, b) in zip(alone, shared) if not same(p, a, b)]
        if differing:
            shown = "; ".join(f"{path}: {a!r:.60} / {b!r:.60}" for path, a, b in differing[:3])
            self.fail(f"{len(differing)} of {len(alone)} values differ, first {shown}")


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
