#!/usr/bin/env python3
"""The world-object and plotting methods of a running Qalt in computer-vision mode, driven by an
independent msgpack-RPC client. Usage: world_rpc_process_test.py PATH_TO_QALT"""

import math
import os
import sys
import tempfile
import time
import unittest

import qalt_process_test as qalt

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Source",
                                "World", "tests"))
import binvox_read  # noqa: E402

ORIGIN = {"Latitude": 47.641468, "Longitude": -122.140165, "Altitude": 122}


def vec(x=0.0, y=0.0, z=0.0):
    return {"x_val": float(x), "y_val": float(y), "z_val": float(z)}


def pose(x=0.0, y=0.0, z=0.0):
    return {"position": vec(x, y, z),
            "orientation": {"w_val": 1.0, "x_val": 0.0, "y_val": 0.0, "z_val": 0.0}}


def position(p):
    return qalt.xyz(p["position"])


class WorldRpcProcessTest(qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "ComputerVision", "OriginGeopoint": ORIGIN}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.folder = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()
        super().tearDownClass()

    def test_the_director_and_every_camera_are_in_the_world_in_first_person_view(self):
        names = self.ok("simListSceneObjects", ".*")
        cameras = ["ComputerVision_camera_" + place for place in
                   ("front_center", "front_left", "front_right", "bottom_center", "back_center")]
        for name in ["CameraDirector", "ExternalCamera"] + cameras:
            self.assertIn(name, names)
        # A computer-vision run starts in first-person view: the vehicle's front camera is shown.
        shown = "[screen] Camera: ComputerVision_camera_front_center"
        if not any(shown in line for line in self.run_.seen):
            self.run_.wait_for_line(shown)

    def test_scene_objects_are_listed_and_posed_in_ned(self):
        self.assertEqual(self.ok("simListSceneObjects", "Cube"), ["Cube"])
        self.assertEqual(self.ok("simListSceneObjects", "^NoSuchThing$"), [])
        cube = position(self.ok("simGetObjectPose", "Cube"))
        start = position(self.ok("simGetObjectPose", "PlayerStart"))
        for got, want in zip([c - s for c, s in zip(cube, start)], [10.0, 0.0, 0.0]):
            self.assertAlmostEqual(got, want, delta=0.001)

    def test_weather_rides_on_the_vehicle_and_takes_its_parameters(self):
        (weather,) = self.ok("simListSceneObjects", "WeatherActor.*")
        self.assertEqual(len(self.ok("simListSceneObjects", "MenuActor.*")), 1)
        (vehicle,) = self.ok("listVehicles")
        for got, want in zip(position(self.ok("simGetObjectPose", weather)),
                             position(self.ok("simGetVehiclePose", vehicle))):
            self.assertAlmostEqual(got, want, delta=0.001)
        self.assertIsNone(self.ok("simEnableWeather", True))
        for param in (0, 7, 256, -1):  # the last two name no parameter: no error either
            self.assertIsNone(self.ok("simSetWeatherParameter", param, 0.5))
        self.assertIsNone(self.ok("simEnableWeather", False))

    def test_segmentation_ids_are_read_and_set_by_mesh_name(self):
        # The shipped world gives the Cube its own stencil; no settings group re-hashes it.
        self.assertEqual(self.ok("simGetSegmentationObjectID", "cube"), 10)
        self.assertTrue(self.ok("simSetSegmentationObjectID", "Cube", 42, False))
        self.assertEqual(self.ok("simGetSegmentationObjectID", "cube"), 42)
        self.assertEqual(self.ok("simGetSegmentationObjectID", "nosuchmesh"), -1)
        error, _ = self.client.call("simSetSegmentationObjectID", "(", 1, True)
        self.assertIsNotNone(error)

    def test_a_spawned_asset_is_posed_scaled_and_destroyed(self):
        self.assertIn("Sphere", self.ok("simListAssets"))
        name = self.ok("simSpawnObject", "probe", "Sphere", pose(5, 5, -1), vec(1, 1, 1), False,
                       False)
        self.assertTrue(name.startswith("probe"))
        self.assertEqual(position(self.ok("simGetObjectPose", name)), [5.0, 5.0, -1.0])
        self.assertTrue(self.ok("simSetObjectPose", name, pose(6, 5, -3), True))
        self.assertEqual(position(self.ok("simGetObjectPose", name)), [6.0, 5.0, -3.0])
        self.assertTrue(self.ok("simSetObjectScale", name, vec(2, 3, 4)))
        self.assertEqual(self.ok("simGetObjectScale", name), vec(2, 3, 4))
        self.assertTrue(self.ok("simDestroyObject", name))
        self.assertTrue(all(math.isnan(v) for v in position(self.ok("simGetObjectPose", name))))
        self.assertFalse(self.ok("simSetObjectPose", name, pose(), True))
        error, _ = self.client.call("simSpawnObject", "x", "NoSuchAsset", pose(), vec(1, 1, 1),
                                    False, False)
        self.assertIn("There were no objects with name NoSuchAsset found in the Registry", error)
        self.assertEqual(self.ok("ping"), True)

    def test_the_vehicle_is_moved_north_and_read_back(self):
        (vehicle,) = self.ok("listVehicles")
        start = position(self.ok("simGetVehiclePose", vehicle))
        moved = pose(start[0] + 2, start[1], start[2])
        # Turned 30 degrees right: the keyboard's pose controller, flying this pawn, leaves a
        # client's pose as set while no key is held.
        moved["orientation"] = {"w_val": math.cos(math.pi / 12), "x_val": 0.0, "y_val": 0.0,
                                "z_val": math.sin(math.pi / 12)}
        self.assertIsNone(self.ok("simSetVehiclePose", moved, True, vehicle))
        time.sleep(0.3)
        read = self.ok("simGetVehiclePose", vehicle)
        for got, want in zip(position(read), position(moved)):
            self.assertAlmostEqual(got, want, delta=0.001)
        for key, want in moved["orientation"].items():
            self.assertAlmostEqual(read["orientation"][key], want, delta=1e-6)
        error, _ = self.client.call("simGetVehiclePose", "NoSuchVehicle")
        self.assertIn("Vehicle Sim-API for 'NoSuchVehicle' is not available", error)

    def test_world_extents_surround_the_origin(self):
        low, high = self.ok("simGetWorldExtents")
        self.assertLess(low["latitude"], ORIGIN["Latitude"])
        self.assertGreater(high["latitude"], ORIGIN["Latitude"])
        self.assertLess(low["longitude"], ORIGIN["Longitude"])
        self.assertGreater(high["longitude"], ORIGIN["Longitude"])

    def test_voxel_grid_cells_are_occupied_where_the_cube_is(self):
        # The 2 m Cube is centred at (10, 0, 0): a 1 m region at its centre lies wholly inside
        # it, the same region 5 m above it in the air.
        def cells(centre, name):
            path = os.path.join(self.folder.name, name)
            self.assertTrue(self.ok("simCreateVoxelGrid", vec(*centre), 1, 1, 1, 0.25, path))
            grid = binvox_read.read(path)
            self.assertEqual(grid["errors"], [])
            return grid["occupied"]

        self.assertEqual(len(cells((10, 0, 0), "inside.binvox")), 64)
        self.assertEqual(cells((10, 0, -5), "above.binvox"), [])

    def test_mesh_buffers_list_the_cube_in_centimetres_at_its_place(self):
        meshes = {}
        for mesh in self.ok("simGetMeshPositionVertexBuffers"):
            meshes.setdefault(mesh["name"], []).append(mesh)
        self.assertIn("cube", meshes)
        self.assertFalse([name for name in meshes if name != name.lower()])
        (cube,) = meshes["cube"]
        # The Cube sits 10 m ahead of the player start, which became the engine's origin.
        place = position(cube)
        for got, want in zip(place, [1000.0, 0.0, 0.0]):
            self.assertAlmostEqual(got, want, delta=0.1)
        vertices = cube["vertices"]
        self.assertEqual(len(vertices) % 3, 0)
        self.assertLess(max(cube["indices"]), len(vertices) // 3)
        # A 2 m cube: every corner 100 cm from its centre on each axis.
        for k in range(len(vertices)):
            self.assertAlmostEqual(abs(vertices[k] - place[k % 3]), 100.0, delta=0.01)

    def test_plots_draw_and_short_colours_are_refused(self):
        self.assertIsNone(self.ok("simPlotPoints", [vec(1, 2, -3)], [1.0, 0, 0, 1], 5.0, 1.0,
                                  True))
        self.assertIsNone(self.ok("simFlushPersistentMarkers"))
        error, _ = self.client.call("simPlotLineStrip", [vec(), vec(1)], [1.0, 0, 0], 1.0, 1.0,
                                    False)
        self.assertIn("a colour needs four values", error)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
