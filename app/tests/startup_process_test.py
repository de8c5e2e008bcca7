#!/usr/bin/env python3
"""Starts Qalt as a script or a CI job would and reads how the start went: a settings document
it refuses ends the run at once with a non-zero status and its error on standard error (image
sizes the renderer could not hold among them), a "-settings=" value that is neither a file nor
JSON says which it looks meant as, a start without settings writes the README's default file,
and a second Qalt on a port the first one serves says once that it goes on without RPC.
Usage: startup_process_test.py PATH_TO_QALT"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import qalt_process_test as qalt


CONTENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Content")


def run_to_end(settings_value, content=None):
    """(status, stderr) of a Qalt given this "-settings=" value, which must end by itself,
    reading the content folder given (else the checkout's)."""
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home)
        env.pop("QALT_CONTENT_DIR", None)
        if content is not None:
            env["QALT_CONTENT_DIR"] = content
        done = subprocess.run([qalt.QALT, "-settings=" + settings_value, "-fps=100"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, env=env,
                              timeout=qalt.START_TIMEOUT_S)
    return done.returncode, done.stderr


def document(settings):
    return json.dumps(dict({"SettingsVersion": 1.2, "ApiServerPort": qalt.free_port()},
                           **settings))


class RefusedStartProcessTest(unittest.TestCase):
    def assertEndsWithError(self, settings_value, error):
        status, stderr = run_to_end(settings_value)
        self.assertNotEqual(status, 0, stderr)
        self.assertIn("Error at startup: " + error, stderr)

    def test_a_refused_settings_document_ends_the_run_with_a_failure_status(self):
        cases = [
            ("unknown sim mode", {"SimMode": "Boat"}, "Unknown SimMode: Boat"),
            ("wrong JSON type", {"SimMode": "ComputerVision", "EnableRpc": "yes"},
             "[json.exception.type_error.302] type must be boolean, but is string"),
            ("unknown projection", {"SimMode": "ComputerVision", "CameraDefaults": {
                "CaptureSettings": [{"ProjectionMode": "Fish"}]}},
             "CaptureSettings projection_mode has invalid value in settings_json fish"),
            ("car without IMU for ArduRover", {"SimMode": "Car", "Vehicles": {"Rover": {
                "VehicleType": "ArduRover"}}}, 'ArduRover vehicle "Rover" has no IMU'),
        ]
        for name, settings, error in cases:
            with self.subTest(name):
                self.assertEndsWithError(document(settings), error)

    def test_image_sizes_the_renderer_cannot_hold_are_refused_at_load_by_name(self):
        def expected(key, value):
            return (f'CaptureSettings of ImageType 0: "{key}" is {value}; expected 1 to 16384 '
                    'pixels')

        for key in ("Width", "Height"):
            for value in (0, -1, 200000):
                capture = dict({"ImageType": 0, "Width": 640, "Height": 480}, **{key: value})
                places = [
                    ("camera defaults", {"SimMode": "ComputerVision",
                                         "CameraDefaults": {"CaptureSettings": [capture]}}),
                    ("vehicle camera", {"SimMode": "Multirotor", "Vehicles": {"Drone": {
                        "VehicleType": "SimpleFlight",
                        "Cameras": {"front": {"CaptureSettings": [capture]}}}}}),
                ]
                for place, settings in places:
                    with self.subTest(key=key, value=value, place=place):
                        self.assertEndsWithError(document(settings), expected(key, value))

    def test_a_settings_value_that_is_neither_a_file_nor_json_says_what_it_is(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing", "settings.json")
            cases = [
                (folder, f'-settings= value "{folder}" is a folder, not a settings file'),
                (missing, f'-settings= value "{missing}": no such file'),
                ("my.json", '-settings= value "my.json": no such file'),
                ('{"SimMode": "Car"', '-settings= value "{"SimMode": "Car"" is not valid JSON'),
            ]
            for value, error in cases:
                with self.subTest(value):
                    self.assertEndsWithError(value, error)


class DefaultSettingsProcessTest(unittest.TestCase):
    def test_a_start_without_settings_writes_the_readmes_default_which_later_starts_read(self):
        with tempfile.TemporaryDirectory() as folder:
            # Nothing on the command line, beside the executable or in the folder it starts in.
            run = qalt.QaltProcess(None, cwd=folder)
            try:
                run.wait_for_line("Press F1 to see help")  # the settings are read by then
                written = os.path.join(run.home.name, "Documents", "Vonrel", "settings.json")
                with open(written) as settings_file:
                    settings = json.load(settings_file)
            finally:
                self.assertEqual(run.end(signal.SIGTERM), 0)
            self.assertEqual([line for line in run.stderr.kept if "Choose Vehicle" in line], [])
            readme, section = settings["SeeDocsAt"].split("#")
            self.assertEqual(section, "settings")
            with open(readme) as readme_file:
                self.assertIn("\n## Settings\n", readme_file.read())
            self.assertEqual({k: v for k, v in settings.items() if k != "SeeDocsAt"},
                             {"SettingsVersion": 1.2, "SimMode": "Multirotor"})

            # Read back from the folder it starts in, with a port of its own: the README's one
            # simple-flight quad, and no question or warning.
            settings["ApiServerPort"] = qalt.free_port()
            with open(os.path.join(folder, "settings.json"), "w") as settings_file:
                json.dump(settings, settings_file)
            run = qalt.QaltProcess(None, cwd=folder)
            run.port = settings["ApiServerPort"]
            try:
                client = qalt.QaltRpcTest().connect(run)
                self.assertEqual(client.call("listVehicles"), (None, ["SimpleFlight"]))
                client.close()
            finally:
                self.assertEqual(run.end(signal.SIGTERM), 0)
            self.assertEqual([line for line in run.stderr.kept if "Message dialog" in line], [])
            self.assertEqual([line for line in run.stdout.kept if "version" in line], [])


class UnloadableLevelProcessTest(unittest.TestCase):
    """Qalt reading a copy of the shipped content with levels that cannot load."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.content = os.path.join(cls.folder.name, "Content")
        shutil.copytree(CONTENT, cls.content)
        maps = os.path.join(cls.content, "Maps")
        with open(os.path.join(maps, "Qalt.json")) as f:
            level = json.load(f)
        with open(os.path.join(maps, "Cut.json"), "w") as f:
            f.write('{"actors": [')
        # A level whose house is a mesh file that is not there, another whose mesh is no model.
        for name, mesh_file in (("NoHouse", "Meshes/house.glb"), ("BadHouse", "Meshes/bad.obj")):
            house = {"class": "StaticMeshActor", "name": "House", "location": [3000, 0, 0],
                     "components": [{"name": "StaticMeshComponent0",
                                     "mesh": "/Game/Test/" + name}]}
            with open(os.path.join(maps, name + ".json"), "w") as f:
                json.dump(dict(level, actors=level["actors"] + [house]), f)
        os.makedirs(os.path.join(cls.content, "Meshes"), exist_ok=True)
        with open(os.path.join(cls.content, "Meshes", "bad.obj"), "w") as f:
            f.write("v 0 0 0\nf 1 2 3\n")
        assets_path = os.path.join(cls.content, "assets.json")
        with open(assets_path) as f:
            assets = json.load(f)
        assets["/Game/Test/NoHouse"] = {"class": "StaticMesh", "file": "Meshes/house.glb"}
        assets["/Game/Test/BadHouse"] = {"class": "StaticMesh", "file": "Meshes/bad.obj"}
        with open(assets_path, "w") as f:
            json.dump(assets, f)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_a_level_that_cannot_load_ends_the_start_naming_its_file(self):
        cases = [
            ("malformed level", "Cut", os.path.join(self.content, "Maps", "Cut.json")),
            ("missing mesh file", "NoHouse", os.path.join(self.content, "Meshes", "house.glb")),
            ("malformed mesh file", "BadHouse", os.path.join(self.content, "Meshes", "bad.obj")),
        ]
        for name, level, file in cases:
            with self.subTest(name):
                status, stderr = run_to_end(
                    document({"SimMode": "ComputerVision", "Default Environment": level}),
                    self.content)
                self.assertEqual(status, 1, stderr)
                errors = [line for line in stderr.splitlines() if "Error at startup: " in line]
                self.assertTrue(errors, stderr)
                self.assertIn(file, errors[0])

    def test_a_default_world_that_cannot_load_ends_the_start(self):
        broken = tempfile.TemporaryDirectory()
        self.addCleanup(broken.cleanup)
        content = os.path.join(broken.name, "Content")
        shutil.copytree(CONTENT, content)
        level = os.path.join(content, "Maps", "Qalt.json")
        with open(level, "w") as f:
            f.write("{")
        status, stderr = run_to_end(document({"SimMode": "ComputerVision"}), content)
        self.assertEqual(status, 1, stderr)
        self.assertIn("Error at startup: level file " + level + " is not valid JSON", stderr)


class TakenPortProcessTest(unittest.TestCase):
    def test_a_second_qalt_on_a_served_port_says_once_it_runs_without_rpc(self):
        first = qalt.QaltProcess({"SimMode": "ComputerVision"})
        try:
            client = qalt.QaltRpcTest().connect(first)
            try:
                second = qalt.QaltProcess({"SimMode": "ComputerVision",
                                           "ApiServerPort": first.port})
                try:
                    second.wait_for_line("Cannot start RpcLib Server")
                    # The screen's line is one sentence that says how to choose another port.
                    self.assertEqual(
                        second.seen[-1],
                        f"[screen] Cannot start RpcLib Server on 127.0.0.1 port {first.port} "
                        '(Address already in use); choose another port with "ApiServerPort" '
                        "in the settings")
                    self.assertIsNone(second.proc.poll(), "the second Qalt must still run")
                    # The first one still serves its clients.
                    self.assertEqual(client.call("ping"), (None, True))
                    second.proc.send_signal(signal.SIGTERM)
                    status = second.proc.wait(timeout=qalt.EXIT_TIMEOUT_S)
                    stderr = second.stderr.text()
                finally:
                    second.close()
            finally:
                client.close()
        finally:
            self.assertEqual(first.end(signal.SIGTERM), 0)
        self.assertEqual(status, 0)
        line = (f"RPC server: cannot serve on 127.0.0.1 port {first.port}: Address already in "
                "use; the simulation goes on without RPC")
        self.assertEqual([l for l in stderr.splitlines() if "RPC server: " in l], [line])


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
