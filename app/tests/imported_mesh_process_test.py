#!/usr/bin/env python3
"""Meshes from standard 3D files in a level of a running Qalt: a binary glTF panel with an
embedded texture and an OBJ panel with an MTL material and its texture file stand south of the
start. A client lists them, reads their vertex buffers, gives them segmentation ids by name,
sees their textures' patterns in Scene images, flies a drone into each and scans them with a
lidar. Usage: imported_mesh_process_test.py PATH_TO_QALT"""

import json
import math
import os
import shutil
import signal
import struct
import sys
import tempfile
import unittest

import qalt_process_test as qalt
from scene_appearance_process_test import png

CONTENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Content")
WIDTH, HEIGHT = 256, 144
SCENE, SEGMENTATION = 0, 5
WAIT_S = 120
# Each panel: 4 m wide (east), 3 m tall, 20 cm thick, its south face (the textured one) at
# north = PANEL_SOUTH_M; its centre's east in m.
PANEL_SOUTH_M = -6.1
PANELS = {"GltfPanel": 6.0, "ObjPanel": -3.0}
# Each drone starts this far south of its panel.
DRONE_TO_PANEL_M = 6.0


def halves():
    """Left half red, right half blue."""
    return png(64, 64, lambda x, y: (230, 20, 20) if x < 32 else (20, 20, 230))


def panel_box():
    """The panel in engine centimetres about its centre: (x, y, z) corners, the south face's
    texture coordinates (u from west to east, v from top to bottom), and the faces' corners."""
    x0, x1, y0, y1, z0, z1 = -10, 10, -200, 200, 0, 300
    corners = [(x, y, z) for z in (z0, z1) for y in (y0, y1) for x in (x0, x1)]

    def uv(c):
        return ((c[1] - y0) / (y1 - y0), (z1 - c[2]) / (z1 - z0))

    quads = [(0, 2, 6, 4), (1, 5, 7, 3), (0, 4, 5, 1), (2, 3, 7, 6), (0, 1, 3, 2), (4, 6, 7, 5)]
    return corners, [uv(c) for c in corners], quads


def glb():
    """The panel as binary glTF (metres, y up: an engine point (x, y, z) is (x, z, y) / 100),
    its texture embedded in the file."""
    corners, uvs, quads = panel_box()
    positions = b"".join(struct.pack("<3f", c[0] / 100, c[2] / 100, c[1] / 100) for c in corners)
    coordinates = b"".join(struct.pack("<2f", *t) for t in uvs)
    indices = b"".join(struct.pack("<H", i) for q in quads
                       for i in (q[0], q[1], q[2], q[0], q[2], q[3]))
    image = halves()
    blob = b""
    views = []
    for part in (positions, coordinates, indices, image):
        views.append({"buffer": 0, "byteOffset": len(blob), "byteLength": len(part)})
        blob += part + b"\0" * (-len(part) % 4)
    document = {
        "asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
        "nodes": [{"name": "Panel", "mesh": 0}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1},
                                    "indices": 2, "material": 0}]}],
        "materials": [{"name": "Halves",
                       "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}],
        "textures": [{"source": 0}], "images": [{"bufferView": 3, "mimeType": "image/png"}],
        "buffers": [{"byteLength": len(blob)}], "bufferViews": views,
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": 8, "type": "VEC3",
             "min": [-0.1, 0, -2], "max": [0.1, 3, 2]},
            {"bufferView": 1, "componentType": 5126, "count": 8, "type": "VEC2"},
            {"bufferView": 2, "componentType": 5123, "count": 36, "type": "SCALAR"}]}
    text = json.dumps(document).encode()
    text += b" " * (-len(text) % 4)
    body = (struct.pack("<II", len(text), 0x4E4F534A) + text +
            struct.pack("<II", len(blob), 0x004E4942) + blob)
    return struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body


def obj():
    """The panel as OBJ in engine centimetres, z up, with its MTL and texture file (OBJ's v
    runs up)."""
    corners, uvs, quads = panel_box()
    lines = ["mtllib panel.mtl", "o Panel"]
    lines += [f"v {x} {y} {z}" for x, y, z in corners]
    lines += [f"vt {u} {1 - v}" for u, v in uvs]
    lines.append("usemtl Halves")
    lines += ["f " + " ".join(f"{i + 1}/{i + 1}" for i in q) for q in quads]
    return "\n".join(lines) + "\n", "newmtl Halves\nKd 1 1 1\nmap_Kd halves.png\n"


def make_content(folder):
    """A copy of the shipped content in folder with the panels and a level "Imports" that is the
    default world with both panels in it; returns the copy's path."""
    content = os.path.join(folder, "Content")
    shutil.copytree(CONTENT, content)
    meshes = os.path.join(content, "Meshes", "Imported")
    os.makedirs(meshes)
    with open(os.path.join(meshes, "panel.glb"), "wb") as f:
        f.write(glb())
    text, mtl = obj()
    with open(os.path.join(meshes, "panel.obj"), "w") as f:
        f.write(text)
    with open(os.path.join(meshes, "panel.mtl"), "w") as f:
        f.write(mtl)
    with open(os.path.join(meshes, "halves.png"), "wb") as f:
        f.write(halves())
    assets_path = os.path.join(content, "assets.json")
    with open(assets_path) as f:
        assets = json.load(f)
    assets["/Game/Imported/GltfPanel"] = {"class": "StaticMesh", "file": "Meshes/Imported/panel.glb"}
    assets["/Game/Imported/ObjPanel"] = {"class": "StaticMesh", "file": "Meshes/Imported/panel.obj"}
    with open(assets_path, "w") as f:
        json.dump(assets, f)
    with open(os.path.join(content, "Maps", "Qalt.json")) as f:
        level = json.load(f)
    for name, east in PANELS.items():
        level["actors"].append({
            "class": "StaticMeshActor", "name": name,
            "location": [(PANEL_SOUTH_M + 0.1) * 100, east * 100, 0],
            "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Imported/" + name,
                            "collision": "BlockAll"}]})
    with open(os.path.join(content, "Maps", "Imports.json"), "w") as f:
        json.dump(level, f)
    return content


def rgb(image, column, row):
    i = 3 * (row * image["width"] + column)
    return tuple(reversed(image["image_data_uint8"][i:i + 3]))


class ImportedMeshTest(qalt.RpcTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.content = make_content(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def start(self, settings):
        run = qalt.QaltProcess(dict(settings, **{"Default Environment": "Imports"}),
                               env={"QALT_CONTENT_DIR": self.content})
        self.addCleanup(lambda: self.assertEqual(run.end(signal.SIGTERM), 0))
        self.client = qalt.QaltRpcTest().connect(run)
        self.addCleanup(self.client.close)

    def test_a_camera_lists_reads_segments_and_sees_the_textures_of_both(self):
        self.start({"SimMode": "ComputerVision"})
        (vehicle,) = self.ok("listVehicles")
        meshes = {mesh["name"]: mesh for mesh in self.ok("simGetMeshPositionVertexBuffers")}
        for number, (name, east) in enumerate(PANELS.items()):
            with self.subTest(name):
                self.assertEqual(self.ok("simListSceneObjects", name), [name])
                # Its vertex buffer, world centimetres: the eight corners of the panel.
                mesh = meshes[name.lower()]
                xs = mesh["vertices"][0::3]
                ys = mesh["vertices"][1::3]
                self.assertAlmostEqual(min(xs), PANEL_SOUTH_M * 100, delta=0.1)
                self.assertAlmostEqual(max(ys) - min(ys), 400, delta=0.1)
                self.assertAlmostEqual((max(ys) + min(ys)) / 2, east * 100, delta=0.1)
                # A segmentation id by the mesh's name, then the Scene image of its textured
                # face 8 m ahead, 1.5 m up: red in its west half, blue in its east half.
                stencil = 90 + number
                self.assertTrue(self.ok("simSetSegmentationObjectID", name, stencil, False))
                self.assertEqual(self.ok("simGetSegmentationObjectID", name.lower()), stencil)
                pose = {"position": {"x_val": PANEL_SOUTH_M - 8, "y_val": east, "z_val": -0.5},
                        "orientation": {"w_val": 1.0, "x_val": 0.0, "y_val": 0.0, "z_val": 0.0}}
                self.assertIsNone(self.ok("simSetVehiclePose", pose, True, vehicle))
                queries = [{"camera_name": "0", "image_type": t, "pixels_as_float": False,
                            "compress": False} for t in (SCENE, SEGMENTATION)]
                scene, segmentation = self.ok("simGetImages", queries, vehicle, False)
                colour = ((167 * stencil) % 256, (101 * stencil + 64) % 256,
                          (53 * stencil + 128) % 256)
                row = HEIGHT // 2
                columns = [c for c in range(WIDTH) if rgb(segmentation, c, row) == colour]
                self.assertGreater(len(columns), 40, "the panel fills its part of the view")
                left, right = columns[0], columns[-1]
                red = rgb(scene, left + (right - left) // 4, row)
                blue = rgb(scene, right - (right - left) // 4, row)
                self.assertGreater(red[0], 2 * red[2], red)
                self.assertGreater(blue[2], 2 * blue[0], blue)

    def test_a_drone_flying_into_each_stops_and_its_lidar_hits_it(self):
        lidar = {"SensorType": 6, "Enabled": True, "NumberOfChannels": 1, "Range": 30,
                 "PointsPerSecond": 20000, "RotationsPerSecond": 10,
                 "VerticalFOVUpper": 0, "VerticalFOVLower": 0,
                 "HorizontalFOVStart": -5, "HorizontalFOVEnd": 5, "Z": -1.0,
                 "DataFrame": "SensorLocalFrame"}
        vehicles = {name + "Drone": {"VehicleType": "SimpleFlight",
                                     "X": PANEL_SOUTH_M - DRONE_TO_PANEL_M,
                                     "Y": east, "Z": 0, "Sensors": {"scan": lidar}}
                    for name, east in PANELS.items()}
        self.start({"SimMode": "Multirotor", "Vehicles": vehicles})
        for panel in PANELS:
            name = panel + "Drone"
            with self.subTest(panel):
                # The lidar 1 m up, looking north along the ground, sees the panel 6 m ahead.
                scan = qalt.wait_until(lambda: self.ok("getLidarData", "scan", name),
                                       lambda s: len(s["point_cloud"]) >= 3,
                                       f"{name}'s lidar saw nothing", WAIT_S)
                points = scan["point_cloud"]
                for k in range(0, len(points), 3):
                    self.assertAlmostEqual(points[k], DRONE_TO_PANEL_M, delta=0.1,
                                           msg=points[k:k + 3])

                self.assertIsNone(self.ok("enableApiControl", True, name))
                self.assertTrue(self.ok("armDisarm", True, name))
                self.assertIs(self.ok("takeoff", 20.0, name), True)
                # Positions are the drone's own, from where it started: the panel is 6 m north.
                here = self.ok("getMultirotorState", name)["kinematics_estimated"]["position"]
                self.ok("moveToPosition", DRONE_TO_PANEL_M + 3, here["y_val"], -0.5, 2.0, 15.0,
                        0, {"is_rate": True, "yaw_or_rate": 0.0}, -1.0, 1.0, name)
                state = self.ok("getMultirotorState", name)
                self.assertTrue(state["collision"]["has_collided"], state["collision"])
                self.assertEqual(state["collision"]["object_name"], panel)
                self.assertLess(state["kinematics_estimated"]["position"]["x_val"],
                                DRONE_TO_PANEL_M)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
