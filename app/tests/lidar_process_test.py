#!/usr/bin/env python3
"""Lidars of a running Qalt as a client reads them: a drone resting on the ground carries one at
the settings' cap of 1,000,000 points/s and one at 160,000. Every laser of the multirotor's
default field of view points down at the flat ground, so each sample is a full set of rings, one
per channel, in laser order: channel by channel from the top one (the widest ring), each going
round in azimuth. Usage: lidar_process_test.py PATH_TO_QALT"""

import math
import sys
import unittest

import qalt_process_test as qalt

CHANNELS = 16
# The lasers of a sample: 100,000 at the cap; at 160,000 points/s, those of the time since the
# previous sample, a tenth of a second rounded up to whole physics steps.
CAP_LASERS = (100000, 100000)
REFERENCE_LASERS = (16000, 17600)
# The ground is flat: every point lies on it, within rounding and the resting drone's tilt.
GROUND_TOLERANCE_M = 0.01
# Neighbouring rings lie at least this far apart on the ground; a ring is narrower than that.
RING_TOLERANCE_M = 0.004
WAIT_S = 120


def lidar(points_per_second):
    return {"SensorType": 6, "Enabled": True, "PointsPerSecond": points_per_second}


class LidarAtThePointCapProcessTest(qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "Multirotor", "Vehicles": {"Drone": {
        "VehicleType": "SimpleFlight",
        "Sensors": {"cap": lidar(1000000), "reference": lidar(160000)}}}}

    def fresh_sample(self, name, after_ns):
        """The first sample of lidar `name` stamped after `after_ns` that has points."""
        return qalt.wait_until(
            lambda: self.ok("getLidarData", name, "Drone"),
            lambda s: s["time_stamp"] > after_ns and s["point_cloud"],
            f"no fresh sample of {name}", timeout=WAIT_S)

    def check_rings(self, sample, lasers):
        """The points of a sample: on the ground, one ring per channel, channel 0 first and each
        ring going round in azimuth; returns the number of points."""
        cloud = sample["point_cloud"]
        count = len(cloud) // 3
        self.assertEqual(len(cloud), 3 * count)
        self.assertEqual(len(sample["segmentation"]), count)
        # Lasers outside the field of view (359 to 360 degrees) give none; all others hit.
        self.assertLessEqual(count, lasers[1])
        self.assertGreater(count, 0.97 * lasers[0])
        x0, y0, _ = qalt.xyz(sample["pose"]["position"])
        heights = sorted(cloud[2::3])
        ground = heights[count // 2]
        self.assertLess(heights[-1] - heights[0], GROUND_TOLERANCE_M, "all on the flat ground")
        radii = []
        azimuths = []
        for i in range(count):
            dx, dy = cloud[3 * i] - x0, cloud[3 * i + 1] - y0
            radii.append(math.hypot(dx, dy))
            azimuths.append(math.degrees(math.atan2(dy, dx)) % 360)
        # Every channel fires the same azimuths: one whole ring of points each, channel 0 first.
        self.assertEqual(count % CHANNELS, 0)
        per_ring = count // CHANNELS
        ring_radii = []
        for ring in range(CHANNELS):
            first = ring * per_ring
            ring_radii.append(sorted(radii[first:first + per_ring])[per_ring // 2])
            self.assertLess(max(abs(r - ring_radii[-1]) for r in radii[first:first + per_ring]),
                            RING_TOLERANCE_M, f"ring {ring}")
            turned = 0.0
            for i in range(first + 1, first + per_ring):
                # Forward by one azimuth step, or by about a degree across the gap north.
                step = (azimuths[i] - azimuths[i - 1]) % 360
                self.assertTrue(0 < step < 2, (ring, i, step))
                turned += step
            self.assertGreater(turned, 355, f"ring {ring} goes once round")
        # A lower channel meets the ground nearer.
        self.assertEqual(ring_radii, sorted(ring_radii, reverse=True))
        self.assertEqual(len(set(ring_radii)), CHANNELS)
        self.assertEqual(set(sample["segmentation"]), {sample["segmentation"][0]})
        return ground

    def test_samples_at_the_cap_and_below_are_whole_rings_in_laser_order(self):
        qalt.wait_until_landed_at_rest(self.client)
        rest_ns = self.ok("getMultirotorState", "Drone")["timestamp"]
        cap = self.fresh_sample("cap", rest_ns)
        reference = self.fresh_sample("reference", rest_ns)
        cap_ground = self.check_rings(cap, CAP_LASERS)
        reference_ground = self.check_rings(reference, REFERENCE_LASERS)
        self.assertAlmostEqual(cap_ground, reference_ground, delta=GROUND_TOLERANCE_M)
        # The next sample at the cap comes a tenth of a second of simulated time later.
        following = self.fresh_sample("cap", cap["time_stamp"])
        self.assertGreaterEqual(following["time_stamp"] - cap["time_stamp"], 99_000_000)
        self.check_rings(following, CAP_LASERS)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
