#!/usr/bin/env python3
"""Where a running Qalt starts the vehicles of its settings: a position given whole ("X", "Y"
and "Z") places the vehicle there, one that lacks any of them leaves it at the NED origin (the
player start) with one warning on standard error naming the vehicle and the missing keys, and
one given not at all leaves it there without a word. Usage: vehicle_position_process_test.py
PATH_TO_QALT"""

import signal
import sys
import unittest

import qalt_process_test as qalt

# The vehicles, with where each must start (NED metres about the player start) and the keys its
# warning names (None: no warning).
VEHICLES = {
    "Whole": ({"X": 5, "Y": -2, "Z": -3}, [5, -2, -3], None),
    "OnlyX": ({"X": 5}, [0, 0, 0], '"Y" or "Z"'),
    "OnlyXY": ({"X": 5, "Y": 4}, [0, 0, 0], '"Z"'),
    "OnlyZ": ({"Z": -6}, [0, 0, 0], '"X" or "Y"'),
    "None": ({"Yaw": 90}, [0, 0, 0], None),
}


class VehiclePositionProcessTest(qalt.RpcTestCase):
    def test_a_position_is_taken_whole_or_not_at_all_with_a_warning(self):
        settings = {"SimMode": "ComputerVision", "Vehicles": {
            name: dict(position, VehicleType="ComputerVision")
            for name, (position, _, _) in VEHICLES.items()}}
        run = qalt.QaltProcess(settings)
        try:
            self.client = qalt.QaltRpcTest().connect(run)
            try:
                for name, (_, expected, _) in VEHICLES.items():
                    with self.subTest(name):
                        pose = self.ok("simGetObjectPose", name)
                        for axis, (got, want) in enumerate(zip(qalt.xyz(pose["position"]),
                                                               expected)):
                            self.assertAlmostEqual(got, want, delta=1e-3, msg=f"axis {axis}")
            finally:
                self.client.close()
            run.proc.send_signal(signal.SIGTERM)
            self.assertEqual(run.proc.wait(timeout=qalt.EXIT_TIMEOUT_S), 0)
            errors = run.stderr.text().splitlines()
        finally:
            run.close()
        warnings = [line for line in errors if "starts at the NED origin" in line]
        expected = [f'Vehicle "{name}" starts at the NED origin: its position has no {missing}; '
                    'give all of "X", "Y" and "Z" to place it'
                    for name, (_, _, missing) in sorted(VEHICLES.items()) if missing]
        self.assertEqual(sorted(warnings), expected, errors)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
