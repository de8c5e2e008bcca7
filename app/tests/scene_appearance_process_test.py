#!/usr/bin/env python3
"""What a vision user sees in a running Qalt's Scene images of the default world (computer-vision
mode), asked for by an independent msgpack-RPC client: a texture set on the Cube shows its
pattern, the Cube casts a shadow, fog veils far things more than near ones without changing
depth, every weather parameter changes the image, dusk has a darker and redder sky than noon,
and a lamp's intensity set over RPC lights the night.
Usage: scene_appearance_process_test.py PATH_TO_QALT"""

import math
import os
import struct
import sys
import tempfile
import unittest
import zlib

import qalt_process_test as qalt

WIDTH, HEIGHT = 256, 144
SCENE, DEPTH_PLANAR, SEGMENTATION = 0, 1, 5
CUBE_STENCIL = 10
CUBE_SEGMENTATION = ((167 * CUBE_STENCIL) % 256, (101 * CUBE_STENCIL + 64) % 256,
                     (53 * CUBE_STENCIL + 128) % 256)
# The weather parameters by number, as "simSetWeatherParameter" takes them.
WEATHER = {"Rain": 0, "RoadWetness": 1, "Snow": 2, "RoadSnow": 3, "MapleLeaf": 4,
           "RoadLeaf": 5, "Dust": 6, "Fog": 7}
# Times of day at the default origin, in UTC (the run's time zone): the summer noon sun stands
# 66° up in the south, the winter dusk sun half a degree over the horizon.
NOON, DUSK = "2024-06-21 20:10:00", "2024-12-22 00:10:00"
# One in the morning there, the sun far below the horizon.
NIGHT = "2024-06-21 08:00:00"
# A street lamp of the default world: its light 5.9 m over the road's east edge, north and east
# in m.
LAMP, LAMP_AT = "Lamp3", (25.0, -16.0)
WAIT_S = 60


def query(image_type, as_float=False):
    return {"camera_name": "0", "image_type": image_type, "pixels_as_float": as_float,
            "compress": False}


def png(width, height, rgb_of):
    """An RGB PNG whose texel (x, y) has the colour rgb_of(x, y)."""
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in rgb_of(x, y))
                    for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body)))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def rgb(image, column, row):
    """The (r, g, b) of an uncompressed image (B, G, R rows)."""
    i = 3 * (row * image["width"] + column)
    return tuple(reversed(image["image_data_uint8"][i:i + 3]))


def luminance(c):
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]


def distance(a, b):
    return math.dist(a, b)


def rotate(q, v):
    """v turned by the unit quaternion q = (w, x, y, z)."""
    w, x, y, z = q
    vx, vy, vz = v
    # t = 2 q_vec × v; v' = v + w t + q_vec × t
    tx, ty, tz = 2 * (y * vz - z * vy), 2 * (z * vx - x * vz), 2 * (x * vy - y * vx)
    return (vx + w * tx + y * tz - z * ty, vy + w * ty + z * tx - x * tz,
            vz + w * tz + x * ty - y * tx)


class SceneCase(qalt.RunningQaltTest):
    """A computer-vision Qalt in the default world and the calls the tests make of it."""
    SETTINGS = {"SimMode": "ComputerVision"}

    @classmethod
    def setUpClass(cls):
        # Date-times in the settings and calls are local time: make that UTC for the run.
        os.environ["TZ"] = "UTC"
        super().setUpClass()

    def vehicle(self):
        (name,) = self.ok("listVehicles")
        return name

    def images(self, *queries):
        results = self.ok("simGetImages", list(queries), self.vehicle(), False)
        for result in results:
            self.assertEqual(result["message"], "")
        return results

    def scene(self):
        return self.images(query(SCENE))[0]

    def set_pose(self, north, east, down, pitch_deg=0.0):
        half = math.radians(pitch_deg) / 2
        pose = {"position": {"x_val": north, "y_val": east, "z_val": down},
                "orientation": {"w_val": math.cos(half), "x_val": 0.0,
                                "y_val": math.sin(half), "z_val": 0.0}}
        self.assertIsNone(self.ok("simSetVehiclePose", pose, True, self.vehicle()))

    def project(self, point):
        """The pixel (column, row) where the NED point lies in camera "0"'s image."""
        info = self.ok("simGetCameraInfo", "0", self.vehicle(), False)
        pose = info["pose"]
        p = tuple(point[i] - pose["position"][k + "_val"] for i, k in enumerate("xyz"))
        o = pose["orientation"]
        inverse = (o["w_val"], -o["x_val"], -o["y_val"], -o["z_val"])
        forward, right, down = rotate(inverse, p)
        f = WIDTH / (2 * math.tan(math.radians(info["fov"]) / 2))
        return (int(WIDTH / 2 + f * right / forward), int(HEIGHT / 2 + f * down / forward))

    def settled(self, changed, what):
        """The first Scene image `changed` accepts: calls change the world on the game thread,
        and the frame that shows it follows."""
        return qalt.wait_until(self.scene, changed, what, WAIT_S)

    def enable_weather(self, on):
        self.assertIsNone(self.ok("simEnableWeather", on))


class SceneAppearanceTest(SceneCase):
    def test_a_texture_set_on_the_cube_shows_its_pattern(self):
        self.set_pose(0, 0, 0)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "halves.png")
            with open(path, "wb") as f:
                # Left half red, right half blue.
                f.write(png(64, 64, lambda x, y: (230, 20, 20) if x < 32 else (20, 20, 230)))
            self.assertTrue(self.ok("simSetObjectMaterialFromTexture", "Cube", path, 0))
        scene, segmentation = self.images(query(SCENE), query(SEGMENTATION))
        # The Cube's face across the middle row, found by its segmentation colour.
        row = HEIGHT // 2
        columns = [c for c in range(WIDTH) if rgb(segmentation, c, row) == CUBE_SEGMENTATION]
        self.assertGreater(len(columns), 8, "the Cube is in view")
        left, right = columns[0], columns[-1]
        red = rgb(scene, left + (right - left) // 4, row)
        blue = rgb(scene, right - (right - left) // 4, row)
        self.assertGreater(red[0], 2 * red[2], f"texel (16, 32) at its pixel: {red}")
        self.assertGreater(blue[2], 2 * blue[0], f"texel (48, 32) at its pixel: {blue}")
        self.assertFalse(self.ok("simSetObjectMaterialFromTexture", "Cube",
                                 os.path.join(folder, "gone.png"), 0))

    def test_the_ground_in_the_cubes_shadow_is_darker_than_the_sunlit_ground_beside_it(self):
        # From 20 m over the Cube, looking straight down. The sun stands to the south-west, so
        # the shadow falls to the Cube's north-east; the ground is 1 m below the start.
        self.set_pose(10, 0, -19, pitch_deg=-90)
        shadowed = self.project((11.5, 0.5, 1.0))
        sunlit = self.project((8.5, 0.0, 1.0))
        scene, segmentation = self.images(query(SCENE), query(SEGMENTATION))
        for pixel in (shadowed, sunlit):
            self.assertNotEqual(rgb(segmentation, *pixel), CUBE_SEGMENTATION, f"ground at {pixel}")
        dark, bright = rgb(scene, *shadowed), rgb(scene, *sunlit)
        self.assertLess(luminance(dark), 0.6 * luminance(bright), f"{dark} vs {bright}")
        self.assertGreater(luminance(dark), 10, "lit by the sky")

    def test_fog_veils_far_pixels_more_than_near_ones_and_leaves_depth_alone(self):
        self.set_pose(0, 0, 0)
        near, far, sky = (WIDTH // 2, HEIGHT - 3), (WIDTH // 4, HEIGHT // 2 + 2), (3, 3)
        clear, clear_depth, clear_segmentation = self.images(
            query(SCENE), query(DEPTH_PLANAR, as_float=True), query(SEGMENTATION))
        self.enable_weather(True)
        try:
            self.assertIsNone(self.ok("simSetWeatherParameter", WEATHER["Fog"], 1.0))
            fogged = self.settled(lambda image: image["image_data_uint8"] !=
                                  clear["image_data_uint8"], "fog never showed")
            depth, segmentation = self.images(query(DEPTH_PLANAR, as_float=True),
                                              query(SEGMENTATION))
        finally:
            self.ok("simSetWeatherParameter", WEATHER["Fog"], 0.0)
            self.enable_weather(False)
        self.assertEqual(depth["image_data_float"], clear_depth["image_data_float"])
        self.assertEqual(segmentation["image_data_uint8"], clear_segmentation["image_data_uint8"])
        # The fogged sky is nearly the fog's own colour.
        fog = rgb(fogged, *sky)
        self.assertLess(distance(rgb(fogged, *far), fog), 0.5 * distance(rgb(fogged, *near), fog))
        self.assertLess(distance(rgb(fogged, *near), rgb(clear, *near)),
                        distance(rgb(fogged, *far), rgb(clear, *far)))

    def test_every_weather_parameter_changes_the_scene(self):
        self.set_pose(0, 0, 0)
        clear = self.scene()["image_data_uint8"]
        self.enable_weather(True)
        try:
            for name, number in WEATHER.items():
                with self.subTest(name):
                    self.assertIsNone(self.ok("simSetWeatherParameter", number, 1.0))
                    self.settled(lambda image: image["image_data_uint8"] != clear,
                                 f"{name} never changed the image")
                    self.assertIsNone(self.ok("simSetWeatherParameter", number, 0.0))
                    self.settled(lambda image: image["image_data_uint8"] == clear,
                                 f"the image never cleared after {name}")
        finally:
            self.enable_weather(False)

    def test_dusk_has_a_darker_and_redder_sky_than_noon(self):
        # Looking up into the sky, away from the dusk sun.
        self.set_pose(0, 0, 0, pitch_deg=40)

        def sky_at(datetime):
            before = self.scene()["image_data_uint8"]
            self.assertIsNone(self.ok("simSetTimeOfDay", True, datetime, False, 1.0, 0.0, True))
            image = self.settled(lambda image: image["image_data_uint8"] != before,
                                 f"the sky never changed for {datetime}")
            pixels = [rgb(image, c, r) for c in range(0, WIDTH, 16) for r in range(0, 40, 8)]
            return tuple(sum(p[k] for p in pixels) / len(pixels) for k in range(3))

        try:
            noon, dusk = sky_at(NOON), sky_at(DUSK)
        finally:
            self.ok("simSetTimeOfDay", False, "", False, 1.0, 60.0, True)
        self.assertLess(luminance(dusk), 0.7 * luminance(noon), f"{dusk} vs {noon}")
        self.assertGreater(dusk[0] / dusk[2], 1.5 * noon[0] / noon[2], f"{dusk} vs {noon}")


class LampTest(SceneCase):
    """A Qalt of its own: the night set here would darken the other tests' images."""

    def test_a_lamps_intensity_set_over_rpc_lights_the_road_at_night(self):
        north, east = LAMP_AT
        # From 10 m over the road below the lamp, looking straight down.
        self.set_pose(north, east, -9, pitch_deg=-90)
        before = self.scene()["image_data_uint8"]
        self.assertIsNone(self.ok("simSetTimeOfDay", True, NIGHT, False, 1.0, 0.0, True))
        self.settled(lambda image: image["image_data_uint8"] != before, "night never fell")
        centre = (WIDTH // 2, HEIGHT // 2)

        def road_with(intensity):
            before = self.scene()["image_data_uint8"]
            self.assertTrue(self.ok("simSetLightIntensity", LAMP.lower(), intensity))
            image = self.settled(lambda image: image["image_data_uint8"] != before,
                                 f"the lamp at {intensity} never showed")
            return luminance(rgb(image, *centre))

        dark, bright = road_with(0.0), road_with(40000.0)
        self.assertGreater(bright, 3 * dark + 10, f"{bright} against {dark}")
        self.assertFalse(self.ok("simSetLightIntensity", "NoSuchLamp", 1.0))


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
