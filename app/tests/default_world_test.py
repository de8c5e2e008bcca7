#!/usr/bin/env python3
"""The default world is what scripts/make_world makes: every file it writes matches the one in
Content/ byte for byte, the content stays small, and the named test blocks keep their places.
Usage: default_world_test.py"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CONTENT = os.path.join(ROOT, "Content")
# What clients and tests rely on: each block's place (cm) and size.
BLOCKS = {"Cube": ([1000, 0, 100], [2, 2, 2]), "Wall": ([0, 1500, 250], [20, 1, 5]),
          "Tower": ([-1200, -800, 500], [3, 3, 10]), "Ball": ([600, -600, 150], [3, 3, 3])}
LARGEST_CONTENT_BYTES = 5_000_000


class DefaultWorldTest(unittest.TestCase):
    def test_the_committed_world_is_what_the_script_makes(self):
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make_world"), folder],
                           check=True, timeout=600)
            made = []
            for directory, _, files in os.walk(folder):
                for name in files:
                    made.append(os.path.relpath(os.path.join(directory, name), folder))
            self.assertIn(os.path.join("Maps", "Qalt.json"), made)
            for relative in sorted(made):
                with self.subTest(relative):
                    with open(os.path.join(folder, relative), "rb") as f:
                        fresh = f.read()
                    with open(os.path.join(CONTENT, relative), "rb") as f:
                        committed = f.read()
                    self.assertTrue(fresh == committed,
                                    f"{relative} differs: run scripts/make_world")

    def test_the_content_stays_small(self):
        total = sum(os.path.getsize(os.path.join(d, f))
                    for d, _, files in os.walk(CONTENT) for f in files)
        self.assertLess(total, LARGEST_CONTENT_BYTES)

    def test_the_named_blocks_stand_where_they_always_have(self):
        with open(os.path.join(CONTENT, "Maps", "Qalt.json")) as f:
            level = json.load(f)
        actors = {a.get("name"): a for a in level["actors"]}
        for name, (location, scale) in BLOCKS.items():
            with self.subTest(name):
                self.assertEqual(actors[name]["location"], location)
                self.assertEqual(actors[name]["scale"], scale)
        self.assertEqual(actors["PlayerStart"]["location"], [0, 0, 100])
        # A car starts on the road, facing along it.
        road = actors["RoadNorthSouth"]
        start = actors["CarStart"]
        self.assertIn("Car", start["tags"])
        self.assertEqual(start["location"][1], road["location"][1])
        self.assertNotIn("rotation", start)


if __name__ == "__main__":
    unittest.main()
