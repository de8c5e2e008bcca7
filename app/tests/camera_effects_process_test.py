#!/usr/bin/env python3
"""Camera settings that change the Scene image of a running Qalt (computer-vision mode), as an
independent msgpack-RPC client sees it through "simGetImage" and "simGetImages".
Usage: camera_effects_process_test.py PATH_TO_QALT"""

import os
import signal
import sys
import unittest

import qalt_process_test as qalt

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "engine",
                                "tests"))
import png_decode  # noqa: E402

WIDTH = 256
SCENE, DEPTH_VIS, SEGMENTATION = 0, 3, 5


# The default camera's target gamma, for which the renderer's colours are encoded.
REFERENCE_GAMMA = 1.4


def srgb_decode(v):
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def srgb_encode(v):
    v = min(max(v, 0.0), 1.0)
    return 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055


class CameraCase(qalt.RunningQaltTest):
    def vehicle(self):
        (name,) = self.ok("listVehicles")
        return name

    def scene_png(self):
        return self.ok("simGetImage", "0", SCENE, self.vehicle(), False)

    def rgba(self, png):
        width, _, rgba = png_decode.decode(png)
        self.assertEqual(width, WIDTH)
        return rgba

    def pixel(self, png, column, row):
        rgba = self.rgba(png)
        i = 4 * (row * WIDTH + column)
        return tuple(rgba[i:i + 3])

    def camera_call(self, method, *params):
        return self.ok(method, *params, "0", self.vehicle(), False)


class DefaultCameraTest(CameraCase):
    SETTINGS = {"SimMode": "ComputerVision"}

    def test_a_default_scene_is_steady_and_shows_a_day_sky(self):
        first = self.scene_png()
        self.assertEqual(self.scene_png(), first)
        r, g, b = self.pixel(first, 0, 0)
        self.assertGreater(b, g)
        self.assertGreater(g, r)

    def test_lens_distortion_from_the_world_parameters_changes_the_scene(self):
        plain = self.scene_png()
        self.ok("simSetDistortionParam", "0", "K1", 0.5, self.vehicle(), False)
        try:
            self.assertEqual(self.camera_call("simGetDistortionParams"), [0.5, 0, 0, 0, 0])
            distorted = self.scene_png()
            self.assertNotEqual(distorted, plain)
        finally:
            self.ok("simSetDistortionParam", "0", "K1", 0.0, self.vehicle(), False)
        self.assertEqual(self.scene_png(), plain)

    def test_a_near_manual_focus_blurs_and_disabling_it_restores_the_scene(self):
        plain = self.scene_png()
        self.camera_call("simSetFilmbackSettings", 36.0, 24.0)
        self.camera_call("simSetFocusAperture", 1.2)
        self.camera_call("simSetFocusDistance", 10.0)
        self.camera_call("simEnableManualFocus", True)
        blurred = self.scene_png()
        self.camera_call("simEnableManualFocus", False)
        self.assertNotEqual(blurred, plain)
        self.assertEqual(self.scene_png(), plain)


class GammaAndExposureTest(CameraCase):
    """Scene's target gamma, and the exposure bias of the camera's own view, which every capture
    takes on."""
    SETTINGS = {"SimMode": "ComputerVision",
                "CameraDefaults": {"CaptureSettings": [
                    {"ImageType": 0, "TargetGamma": 2.8},
                    {"ImageType": -1, "AutoExposureBias": 1}]}}

    def default_sky(self):
        """The sky's top-left pixel as a camera with default settings shows it, from a Qalt of
        its own in the same world."""
        run = qalt.QaltProcess({"SimMode": "ComputerVision"})
        try:
            client = qalt.QaltRpcTest().connect(run)
            try:
                (vehicle,) = self.ok("listVehicles", client=client)
                png = self.ok("simGetImage", "0", SCENE, vehicle, False, client=client)
            finally:
                client.close()
        finally:
            self.assertEqual(run.end(signal.SIGTERM, timeout=qalt.EXIT_TIMEOUT_S), 0)
        return [c / 255 for c in self.pixel(png, 0, 0)]

    def test_the_sky_is_one_stop_brighter_and_reencoded_for_the_gamma(self):
        expected = [255 * srgb_encode(2 * srgb_decode(c)) ** (REFERENCE_GAMMA / 2.8)
                    for c in self.default_sky()]
        seen = self.pixel(self.scene_png(), 0, 0)
        for got, want in zip(seen, expected):
            self.assertAlmostEqual(got, want, delta=1.0, msg=f"{seen} vs {expected}")


class SensorNoiseTest(CameraCase):
    SETTINGS = {"SimMode": "ComputerVision",
                "CameraDefaults": {"NoiseSettings": [{"ImageType": 0, "Enabled": True}]}}

    def images(self):
        queries = [{"camera_name": "0", "image_type": t, "pixels_as_float": False,
                    "compress": True} for t in (SCENE, DEPTH_VIS, SEGMENTATION)]
        results = self.ok("simGetImages", queries, self.vehicle(), False)
        for result in results:
            self.assertEqual(result["message"], "")
        return [result["image_data_uint8"] for result in results]

    def test_noise_changes_each_scene_frame_and_only_the_scene(self):
        scene, depth, segmentation = self.images()

        # Calls that draw from one frame share its noise; a later frame brings other noise.
        def later_scene():
            later = self.images()
            self.assertEqual(later[1:], [depth, segmentation])
            return later[0]

        qalt.wait_until(later_scene, lambda later: later != scene,
                        "the scene's noise never changed")
        # The grain mixes grey into the pixels: the sky's smooth gradient (neighbours a step of
        # the bytes apart at most) breaks up along the top row.
        rgba = self.rgba(scene)
        top_row = [rgba[4 * u:4 * u + 3] for u in range(WIDTH)]
        jumps = sum(max(abs(a - b) for a, b in zip(left, right)) > 3
                    for left, right in zip(top_row, top_row[1:]))
        self.assertGreater(jumps, WIDTH // 4)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
