#!/usr/bin/env python3
"""A running Qalt on the shipped level with two player starts, one named "SuperStart": play starts
there, so a client finds the NED origin and the vehicle at SuperStart, and the level's other
actors where they stand from it. Usage: player_start_process_test.py PATH_TO_QALT"""

import sys
import unittest

import qalt_process_test as qalt

# Bounds on waits in wall time, generous for a sanitizer build on a loaded machine.
WAIT_S = 120
# Where the level puts its actors, in metres north, east and down from SuperStart.
PLAYER_START_NED = (-40.005, 25.0025, 0.5075)
CUBE_NED = (9.995, 0.0025, 0.5075)
# SuperStart stands 1.5075 m over the ground.
GROUND_DOWN_M = 1.5075


class PlayerStartProcessTest(qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "Multirotor", "Default Environment": "TwoStarts"}
    EXIT_S = qalt.TERM_EXIT_S

    def ned(self, name):
        return qalt.xyz(self.ok("simGetObjectPose", name)["position"])

    def assert_at(self, got, want, delta=1e-3):
        for axis, (g, w) in enumerate(zip(got, want)):
            self.assertAlmostEqual(g, w, delta=delta, msg=f"axis {axis}: {got} vs {want}")

    def test_the_ned_origin_and_the_vehicle_are_at_super_start(self):
        self.assertIn("SuperStart", self.ok("simListSceneObjects", "SuperStart"))
        self.assert_at(self.ned("SuperStart"), (0, 0, 0))
        self.assert_at(self.ned("PlayerStart"), PLAYER_START_NED)
        self.assert_at(self.ned("Cube"), CUBE_NED)

        # The drone spawned at SuperStart falls onto the ground under it.
        (vehicle,) = self.ok("listVehicles")

        def on_the_ground(position):
            return position[2] > GROUND_DOWN_M - 0.2

        landed = qalt.wait_until(lambda: self.ned(vehicle), on_the_ground,
                                 lambda p: f"never came down: {p}", WAIT_S)
        self.assert_at(landed[:2], (0, 0), delta=0.01)
        self.assertLess(landed[2], GROUND_DOWN_M)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
