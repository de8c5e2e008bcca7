#!/usr/bin/env python3
"""Flies the default simple-flight quad of a running Qalt to goals straight up and down, as a
client program would: take-off, climbs and descents by moveToZ and the way home each answer true
and end within the 0.5 m distance tolerance of their point; a landing idles the rotors on the
ground and reports landed, and a later take-off climbs as the first did. Usage:
flight_goals_process_test.py PATH_TO_QALT"""

import sys
import unittest

import qalt_process_test as qalt

# Bounds on waits in wall time, generous for a sanitizer build on a loaded machine; the flight
# itself runs on simulated time.
WAIT_S = 120
# The path follower's distance tolerance for simple-flight, metres.
TOLERANCE_M = 0.5
# The firmware's take-off climb, metres.
TAKEOFF_M = 2.0
HOLD_HEADING = {"is_rate": True, "yaw_or_rate": 0.0}


def distance(a, b):
    return sum((p - q) ** 2 for p, q in zip(a, b)) ** 0.5


class FlightGoalsProcessTest(qalt.RunningQaltTest):
    EXIT_S = qalt.TERM_EXIT_S

    def state(self):
        return self.ok("getMultirotorState", "")

    def position(self):
        return qalt.xyz(self.state()["kinematics_estimated"]["position"])

    def sim_time(self):
        return self.state()["timestamp"] * 1e-9

    def wait_sim_seconds(self, seconds):
        start = self.sim_time()
        qalt.wait_until(lambda: self.sim_time() - start >= seconds,
                        what=f"{seconds} s of simulated time never passed", timeout=WAIT_S)

    def thrusts(self):
        """The rotors' thrusts as of now: the rotor states are copied out at the frames, which a
        loaded machine may run late, so a copy from before now is waited past."""
        now = self.state()["timestamp"]
        rotors = qalt.wait_until(lambda: self.ok("getRotorStates", ""),
                                 lambda r: r["timestamp"] >= now,
                                 "the rotor states were never copied out", WAIT_S)
        return [rotor["thrust"] for rotor in rotors["rotors"]]

    def assert_arrives(self, name, answer, goal):
        """The move answered true, ended within the tolerance of its goal and stays there once
        the firmware holds it."""
        with self.subTest(name):
            self.assertIs(answer, True)
            self.assertLess(distance(self.position(), goal), TOLERANCE_M)
            self.wait_sim_seconds(1.0)
            self.assertLess(distance(self.position(), goal), TOLERANCE_M)

    def take_off(self, ground):
        self.assert_arrives("takeoff", self.ok("takeoff", 20.0, ""),
                            [ground[0], ground[1], ground[2] - TAKEOFF_M])
        self.assertEqual(self.state()["landed_state"], 1)

    def test_vertical_goals_are_reached_and_a_landing_idles_the_rotors(self):
        ground = qalt.wait_until_landed_at_rest(self.client, timeout=WAIT_S)
        self.assertEqual(self.state()["landed_state"], 0)
        self.assertIsNone(self.ok("enableApiControl", True, ""))
        self.assertTrue(self.ok("armDisarm", True, ""))
        # Armed on the ground the rotors idle; a landing must bring them back to this.
        self.wait_sim_seconds(0.5)
        idle = self.thrusts()
        self.assertEqual(len(idle), 4)

        self.take_off(ground)

        # Up by 3 m, then down by 2 m, at the take-off spot.
        for name, climb_m in (("moveToZ up", 3.0), ("moveToZ down", -2.0)):
            here = self.position()
            goal = [here[0], here[1], here[2] - climb_m]
            self.assert_arrives(name, self.ok("moveToZ", goal[2], 0.5, 30.0, HOLD_HEADING, -1.0,
                                              1.0, ""), goal)

        # Home is the player start, 1 m above the ground and straight below.
        self.assert_arrives("goHome", self.ok("goHome", 30.0, ""), [0.0, 0.0, 0.0])

        # The landing settles on the ground; the rotors then idle as after arming, and the
        # vehicle reports landed without a disarm.
        self.assertTrue(self.ok("land", 60.0, ""))
        self.assertLess(abs(self.position()[2] - ground[2]), 0.1)
        landed_at = self.sim_time()
        qalt.wait_until(lambda: self.state()["landed_state"] == 0,
                        what="still flying after the landing", timeout=WAIT_S)
        self.assertLess(self.sim_time() - landed_at, 3.0)
        self.wait_sim_seconds(2.0)
        self.assertEqual(self.state()["landed_state"], 0)
        for rotor, (thrust, idle_thrust) in enumerate(zip(self.thrusts(), idle)):
            with self.subTest(rotor=rotor):
                self.assertAlmostEqual(thrust, idle_thrust, delta=0.01)

        # Still armed, a second take-off climbs as the first did.
        self.take_off(self.position())


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
