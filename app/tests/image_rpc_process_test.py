#!/usr/bin/env python3
"""Images from a running Qalt in computer-vision mode with default settings, fetched by an
independent msgpack-RPC client and decoded here. Usage: image_rpc_process_test.py PATH_TO_QALT"""

import os
import sys
import threading
import unittest

import qalt_process_test as qalt

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "engine",
                                "tests"))
import png_decode  # noqa: E402

WIDTH, HEIGHT = 256, 144
DEPTH_PLANAR, DEPTH_PERSPECTIVE, SEGMENTATION, INFRARED = 1, 2, 5, 7
# The Cube's stencil in the shipped world, and its colour in the segmentation palette.
CUBE_STENCIL = 10
CUBE_SEGMENTATION_RGB = ((167 * CUBE_STENCIL) % 256, (101 * CUBE_STENCIL + 64) % 256,
                         (53 * CUBE_STENCIL + 128) % 256)
CUBE_HALF_SIZE_M = 1.0
# The four pixels about the image centre, as (column, row).
CENTRE = [(WIDTH // 2 - 1, HEIGHT // 2 - 1), (WIDTH // 2, HEIGHT // 2 - 1),
          (WIDTH // 2 - 1, HEIGHT // 2), (WIDTH // 2, HEIGHT // 2)]


def query(image_type, as_float=False, compress=True):
    return {"camera_name": "0", "image_type": image_type, "pixels_as_float": as_float,
            "compress": compress}


QUERIES = ([query(t) for t in range(10)] +
           [query(0, compress=False), query(SEGMENTATION, compress=False),
            query(DEPTH_PLANAR, as_float=True), query(DEPTH_PERSPECTIVE, as_float=True)])


class ImageRpcProcessTest(qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "ComputerVision"}

    def test_one_call_brings_every_kind_in_every_form(self):
        (vehicle,) = self.ok("listVehicles")
        results = self.ok("simGetImages", QUERIES, vehicle, False)
        self.assertEqual(len(results), len(QUERIES))
        decoded = []
        for asked, result in zip(QUERIES, results):
            what = f"{asked}: {result['message']!r}"
            self.assertEqual((result["width"], result["height"]), (WIDTH, HEIGHT), what)
            self.assertEqual(result["image_type"], asked["image_type"], what)
            self.assertEqual(result["message"], "", what)
            if asked["pixels_as_float"]:
                self.assertEqual(len(result["image_data_float"]), WIDTH * HEIGHT, what)
                self.assertEqual(result["image_data_uint8"], b"", what)
                decoded.append(result["image_data_float"])
            elif asked["compress"]:
                width, height, rgba = png_decode.decode(result["image_data_uint8"])
                self.assertEqual((width, height, len(rgba)), (WIDTH, HEIGHT, WIDTH * HEIGHT * 4),
                                 what)
                decoded.append(rgba)
            else:
                self.assertEqual(len(result["image_data_uint8"]), WIDTH * HEIGHT * 3, what)
                decoded.append(result["image_data_uint8"])

        # The camera looks north at the Cube's near face.
        cube = self.ok("simGetObjectPose", "Cube")["position"]["x_val"]
        planar = results[QUERIES.index(query(DEPTH_PLANAR, as_float=True))]
        face = cube - CUBE_HALF_SIZE_M - planar["camera_position"]["x_val"]
        floats = decoded[QUERIES.index(query(DEPTH_PLANAR, as_float=True))]
        for column, row in CENTRE:
            self.assertAlmostEqual(floats[row * WIDTH + column], face, delta=0.01)
        segmentation_png = decoded[QUERIES.index(query(SEGMENTATION))]
        segmentation_bgr = decoded[QUERIES.index(query(SEGMENTATION, compress=False))]
        infrared_png = decoded[QUERIES.index(query(INFRARED))]
        for column, row in CENTRE:
            pixel = row * WIDTH + column
            self.assertEqual(tuple(segmentation_png[4 * pixel:4 * pixel + 4]),
                             CUBE_SEGMENTATION_RGB + (255,))
            self.assertEqual(tuple(segmentation_bgr[3 * pixel:3 * pixel + 3]),
                             tuple(reversed(CUBE_SEGMENTATION_RGB)))
            self.assertEqual(tuple(infrared_png[4 * pixel:4 * pixel + 3]), (CUBE_STENCIL,) * 3)

    def test_each_call_has_the_pixels_of_its_own_pose_while_the_camera_moves(self):
        """Four clients fetch depth while a fifth moves the vehicle to and fro: every result's
        depth must be that of the pose it reports, whichever frame it came from."""
        (vehicle,) = self.ok("listVehicles")
        start = self.ok("simGetVehiclePose", vehicle)
        cube = self.ok("simGetObjectPose", "Cube")["position"]["x_val"]
        depth = [query(DEPTH_PLANAR, as_float=True), query(0)]
        self.ok("simGetImages", depth, vehicle, False)
        stop = threading.Event()

        def move():
            mover = qalt.RpcClient(self.run_.port)
            step = 0
            while not stop.is_set():
                pose = {"position": dict(start["position"]), "orientation": start["orientation"]}
                pose["position"]["x_val"] -= 0.5 * (step % 5)
                error, _ = mover.call("simSetVehiclePose", pose, True, vehicle)
                assert error is None, error
                step += 1
            mover.close()

        seen, wrong = [], []

        def fetch():
            client = qalt.RpcClient(self.run_.port)
            for _ in range(25):
                planar, scene = self.ok("simGetImages", depth, vehicle, False, client=client)
                x = planar["camera_position"]["x_val"]
                self.assertEqual(scene["camera_position"], planar["camera_position"])
                face = cube - CUBE_HALF_SIZE_M - x
                floats = planar["image_data_float"]
                centre = [floats[row * WIDTH + column] for column, row in CENTRE]
                seen.append(x)
                if any(abs(value - face) > 0.01 for value in centre):
                    wrong.append((x, centre))
            client.close()

        mover = threading.Thread(target=move)
        mover.start()
        fetchers = [threading.Thread(target=fetch) for _ in range(4)]
        try:
            for thread in fetchers:
                thread.start()
            for thread in fetchers:
                thread.join()
        finally:
            stop.set()
            mover.join()
        self.assertEqual(self.ok("simSetVehiclePose", start, True, vehicle), None)
        self.assertEqual(wrong, [])
        self.assertEqual(len(seen), 100)
        # The calls saw the camera in more than one place, or the test would prove nothing.
        self.assertGreater(len({round(x, 3) for x in seen}), 1)

    def test_one_scene_image_is_a_png_bin(self):
        (vehicle,) = self.ok("listVehicles")
        png = self.ok("simGetImage", "0", 0, vehicle, False)
        self.assertIsInstance(png, bytes)
        width, height, _ = png_decode.decode(png)
        self.assertEqual((width, height), (WIDTH, HEIGHT))

    def test_an_unknown_camera_is_an_error_naming_it(self):
        (vehicle,) = self.ok("listVehicles")
        for method, params in [("simGetImages", [[query(0), dict(query(0), camera_name="nocam")],
                                                 vehicle, False]),
                               ("simGetImage", ["nocam", 0, vehicle, False])]:
            error, _ = self.client.call(method, *params)
            self.assertIn("nocam", str(error), method)
        self.assertEqual(self.ok("ping"), True)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
