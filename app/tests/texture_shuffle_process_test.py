#!/usr/bin/env python3
"""The shipped TextureShuffle level in a running Qalt: its texture-shuffle actor stands in front
of the computer-vision camera, and "simSwapTextures" changes what the scene image shows.
Usage: texture_shuffle_process_test.py PATH_TO_QALT"""

import sys
import unittest

import qalt_process_test as qalt

WIDTH, HEIGHT = 256, 144
# The four pixels about the image centre, as (column, row); the cube fills them.
CENTRE = [(WIDTH // 2 - 1, HEIGHT // 2 - 1), (WIDTH // 2, HEIGHT // 2 - 1),
          (WIDTH // 2 - 1, HEIGHT // 2), (WIDTH // 2, HEIGHT // 2)]
SCENE = {"camera_name": "0", "image_type": 0, "pixels_as_float": False, "compress": False}


class TextureShuffleProcessTest(qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "ComputerVision", "Default Environment": "TextureShuffle"}

    def centre_rgb(self):
        """The (r, g, b) of the centre pixels of a scene image, which must all agree."""
        (vehicle,) = self.ok("listVehicles")
        (image,) = self.ok("simGetImages", [SCENE], vehicle, False)
        self.assertEqual((image["width"], image["height"]), (WIDTH, HEIGHT), image["message"])
        pixels = image["image_data_uint8"]  # BGR rows
        colours = {tuple(reversed(pixels[3 * (row * WIDTH + column):3 * (row * WIDTH + column) + 3]))
                   for column, row in CENTRE}
        self.assertEqual(len(colours), 1, colours)
        return colours.pop()

    def swap_and_see(self, tex_id):
        self.assertEqual(self.ok("simSwapTextures", "shuffle", tex_id, 0, 0), ["ShuffleCube"])
        return self.centre_rgb()

    def test_swapping_textures_changes_the_colour_the_camera_sees(self):
        self.assertEqual(self.ok("simListSceneObjects", "ShuffleCube"), ["ShuffleCube"])
        # The cube's own white material first: no channel stands out (the sky's light adds a
        # little blue).
        r, g, b = self.centre_rgb()
        self.assertGreater(min(r, g, b), 0)
        self.assertLess(max(r, g, b) - min(r, g, b), 10, (r, g, b))

        # The second texture is blue, the first red; ids are taken modulo the two textures.
        r, g, b = self.swap_and_see(1)
        self.assertGreater(b, 2 * r, (r, g, b))
        blue = (r, g, b)
        r, g, b = self.swap_and_see(2)
        self.assertGreater(r, 2 * b, (r, g, b))
        self.assertEqual(self.swap_and_see(3), blue)

        # Tags no actor carries change nothing.
        self.assertEqual(self.ok("simSwapTextures", "no-such-tag", 0, 0, 0), [])
        self.assertEqual(self.centre_rgb(), blue)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
