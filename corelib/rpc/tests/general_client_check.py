#!/usr/bin/python3
"""Drives the general server over recording fakes with a client of its own: plain sockets and
python3-msgpack.

Usage: general_client_check.py TEST_SERVER RECORD_BYTES_JSON

Sends the method table (a row per call: params, the calls the fakes recorded, the exact reply
bytes), the error texts, the reset guard and the late-added vehicle, and checks every reply.
"""

import json
import struct
import subprocess
import sys

import msgpack

from wire_socket import WireSocket, encode

TIMEOUT_S = 10.0


class F64(float):
    """A double field (latitude, longitude), which travels as float 64 among float 32 fields."""


def packed(value):
    """A reply value as the server writes it: floats as float 32, F64 values as float 64."""
    if isinstance(value, F64):
        return b"\xcb" + struct.pack(">d", value)
    if isinstance(value, float):
        return b"\xca" + struct.pack(">f", value)
    if isinstance(value, dict):
        return msgpack.Packer().pack_map_header(len(value)) + b"".join(
            packed(k) + packed(v) for k, v in value.items())
    if isinstance(value, list):
        return msgpack.Packer().pack_array_header(len(value)) + b"".join(
            packed(v) for v in value)
    return msgpack.packb(value, use_bin_type=True)


def vec(x=0.0, y=0.0, z=0.0):
    return {"x_val": float(x), "y_val": float(y), "z_val": float(z)}


def quat(w=1.0, x=0.0, y=0.0, z=0.0):
    return {"w_val": float(w), "x_val": float(x), "y_val": float(y), "z_val": float(z)}


def pose(position=None, orientation=None):
    return {"position": position or vec(), "orientation": orientation or quat()}


def geo(latitude, longitude, altitude):
    return {"latitude": F64(latitude), "longitude": F64(longitude), "altitude": float(altitude)}


def kinematics(position, orientation, linear_velocity, angular_velocity, linear_acceleration,
               angular_acceleration):
    return {"position": position, "orientation": orientation, "linear_velocity": linear_velocity,
            "angular_velocity": angular_velocity, "linear_acceleration": linear_acceleration,
            "angular_acceleration": angular_acceleration}


def drone_collision(has_collided):
    """The drone body's one collision, in the record's pack order."""
    return {"has_collided": has_collided, "penetration_depth": 0.25, "time_stamp": 5000000000,
            "normal": vec(0, 0, -1), "impact_point": vec(1, 2, 0.5), "position": vec(1, 2, 0),
            "object_name": "Ground", "object_id": 7}


def imu(stamp):
    return {"time_stamp": stamp, "orientation": quat(), "angular_velocity": vec(0.5),
            "linear_acceleration": vec(0, 0, -9.75)}


class Ok:
    def __init__(self, result_bytes):
        self.result_bytes = result_bytes


class Sample(Ok):
    """A record whose bytes the record byte table holds under the method's name."""

    def __init__(self, method):
        super().__init__(None)
        self.method = method


class Err:
    def __init__(self, text):
        self.text = text


NIL = Ok(b"\xc0")
TRUE = Ok(b"\xc3")
FALSE = Ok(b"\xc2")


def threw(method, count, info):
    return Err(f"rpclib: function '{method}' (called with {count} arg(s)) threw an exception. "
               f"The exception contained this information: {info}.")


def bad_cast(method, count):
    return threw(method, count, "bad cast")


def arity(method, expected, got):
    return Err(f"rpclib: client error C0002: Function '{method}' was called with an invalid "
               f"number of arguments. Expected: {expected}, got: {got}")


def no_vehicle(method, count, name):
    return threw(method, count, f"Vehicle API for '{name}' is not available. This could either "
                 "because this is simulation-only API or this vehicle does not exist")


def no_body(method, count, name):
    return threw(method, count, f"Vehicle Sim-API for '{name}' is not available. This could either "
                 "because this is not a simulation or this vehicle does not exist")


def short_colour(method, count, size):
    return threw(method, count,
                 f"{method}: a colour needs four values (red, green, blue, alpha), got {size}")



def image(camera_name, image_type, as_float, compress, index, failed=False):
    """The fake world's 2x1 image for the request at `index`, as a result in pack order."""
    data_uint8, data_float = b"", []
    if not failed:
        if as_float:
            data_float = [0.5, float(index)]
        else:
            data_uint8 = bytes([1, 2, 3, 4, 5, index])
    return {"image_data_uint8": data_uint8, "image_data_float": data_float,
            "camera_position": vec() if failed else vec(index, 0, -1),
            "camera_name": camera_name, "camera_orientation": quat(), "time_stamp": 1000 + index,
            "message": "no image came back from camera broken" if failed else "",
            "pixels_as_float": as_float, "compress": compress, "width": 0 if failed else 2,
            "height": 0 if failed else 1, "image_type": image_type}


def box(corner_min, corner_max):
    return {"min": corner_min, "max": corner_max}


def vec2(x, y):
    return {"x_val": float(x), "y_val": float(y)}


DETECTIONS = [
    {"name": "Cube", "geo_point": geo(1, 2, 3), "box2D": box(vec2(1, 2), vec2(3, 4)),
     "box3D": box(vec(-1, -1, -1), vec(1, 1, 1)), "relative_pose": pose()},
    {"name": "Sphere", "geo_point": geo(0, 0, 0), "box2D": box(vec2(0, 0), vec2(0, 0)),
     "box3D": box(vec(), vec()), "relative_pose": pose(vec(5), quat(0, 0, 0, 1))},
]


def cam(camera_name="0", vehicle_name="drone1", external=False):
    """A camera reference as the fakes record it."""
    return f'camera("{camera_name}", "{vehicle_name}", {"true" if external else "false"})'


# The camera methods, value arguments before or after the camera name as each one takes them.
_C = ["0", "drone1", False]
CAMERA_ROWS = [
    ("simGetImages", [[], "drone1", False], ['world.simGetImages([], "drone1", false)'],
     Ok(b"\x90")),
    # Keys left out ask for a compressed scene image as bytes.
    ("simGetImages",
     [[{"camera_name": "0", "image_type": 1, "pixels_as_float": True, "compress": False},
       {"camera_name": "front"}], "", True],
     ['world.simGetImages([query("0", type1, true, false), query("front", type0, false, '
      'true)], "", true)'],
     Ok(packed([image("0", 1, True, False, 0), image("front", 0, False, True, 1)]))),
    ("simGetImages", [[{"camera_name": "0"}, {"camera_name": "broken", "image_type": 5}],
                      "drone1", False],
     ['world.simGetImages([query("0", type0, false, true), query("broken", type5, false, '
      'true)], "drone1", false)'],
     Ok(packed([image("0", 0, False, True, 0), image("broken", 5, False, True, 1, True)]))),
    ("simGetImages", [[{"camera_name": "0"}, {"camera_name": "ghost"}], "drone1", False],
     ['world.simGetImages([query("0", type0, false, true), query("ghost", type0, false, '
      'true)], "drone1", false)'],
     threw("simGetImages", 3, "No camera named ghost on vehicle drone1")),
    ("simGetImages", [[{"camera_name": "0", "image_type": 1.0}], "", False], [],
     bad_cast("simGetImages", 3)),
    ("simGetImages", [{"camera_name": "0"}, "", False], [], bad_cast("simGetImages", 3)),
    ("simGetImage", ["0", 0, "drone1", False], [f"world.simGetImage(type0, {cam()})"],
     Ok(b"\xc4\x04\x89PNG")),
    ("simGetImage", ["broken", 7, "", True],
     [f"world.simGetImage(type7, {cam('broken', '', True)})"], Ok(b"\xc4\x00")),
    ("simGetImage", ["0", 0.0, "drone1", False], [], bad_cast("simGetImage", 4)),
    ("simGetImage", ["0", 0, "drone1", 1], [], bad_cast("simGetImage", 4)),
    ("simGetPresetLensSettings", _C, [f"world.simGetPresetLensSettings({cam()})"],
     Ok(packed(["12mm", "Universal"]))),
    ("simGetLensSettings", ["0", "", True],
     [f"world.simGetLensSettings({cam('0', '', True)})"], Ok(packed("Lens: 12mm"))),
    ("simSetPresetLensSettings", ["12mm"] + _C,
     [f'world.simSetPresetLensSettings("12mm", {cam()})'], NIL),
    ("simGetPresetFilmbackSettings", _C, [f"world.simGetPresetFilmbackSettings({cam()})"],
     Ok(packed(["16:9 DSLR"]))),
    ("simSetPresetFilmbackSettings", ["16:9 DSLR"] + _C,
     [f'world.simSetPresetFilmbackSettings("16:9 DSLR", {cam()})'], NIL),
    ("simGetFilmbackSettings", _C, [f"world.simGetFilmbackSettings({cam()})"],
     Ok(packed("Sensor: 36 x 20.25"))),
    ("simSetFilmbackSettings", [36, 24.5] + _C,
     [f"world.simSetFilmbackSettings(36, 24.5, {cam()})"], Ok(packed(1.5))),
    ("simGetFocalLength", _C, [f"world.simGetFocalLength({cam()})"], Ok(packed(35.5))),
    ("simSetFocalLength", [50] + _C, [f"world.simSetFocalLength(50, {cam()})"], NIL),
    ("simSetFocalLength", ["0", 50, "drone1", False], [], bad_cast("simSetFocalLength", 4)),
    ("simSetFocalLength", _C, [], arity("simSetFocalLength", 4, 3)),
    ("simEnableManualFocus", [True] + _C, [f"world.simEnableManualFocus(true, {cam()})"], NIL),
    ("simEnableManualFocus", [1] + _C, [], bad_cast("simEnableManualFocus", 4)),
    ("simGetFocusDistance", _C, [f"world.simGetFocusDistance({cam()})"], Ok(packed(0.25))),
    ("simSetFocusDistance", [2.5] + _C, [f"world.simSetFocusDistance(2.5, {cam()})"], NIL),
    ("simGetFocusAperture", _C, [f"world.simGetFocusAperture({cam()})"], Ok(packed(2.75))),
    ("simSetFocusAperture", [1.75] + _C, [f"world.simSetFocusAperture(1.75, {cam()})"], NIL),
    ("simEnableFocusPlane", [False] + _C, [f"world.simEnableFocusPlane(false, {cam()})"], NIL),
    ("simGetCurrentFieldOfView", _C, [f"world.simGetCurrentFieldOfView({cam()})"],
     Ok(packed("Current Field Of View: 90"))),
    ("simAddDetectionFilterMeshName", ["0", 0, "Cube*", "drone1", False],
     [f'world.simAddDetectionFilterMeshName(type0, "Cube*", {cam()})'], NIL),
    ("simSetDetectionFilterRadius", ["0", 5, 20000, "drone1", False],
     [f"world.simSetDetectionFilterRadius(type5, 20000, {cam()})"], NIL),
    ("simClearDetectionMeshNames", ["0", 0, "", True],
     [f"world.simClearDetectionMeshNames(type0, {cam('0', '', True)})"], NIL),
    ("simGetDetections", ["0", 0] + _C[1:], [f"world.simGetDetections(type0, {cam()})"],
     Ok(packed(DETECTIONS))),
    ("simGetDetections", ["bare", 3] + _C[1:],
     [f"world.simGetDetections(type3, {cam('bare')})"], Ok(b"\x90")),
    ("simGetDetections", ["0", 0.5] + _C[1:], [], bad_cast("simGetDetections", 4)),
    # The projection matrix travels row by row.
    ("simGetCameraInfo", _C, [f"world.simGetCameraInfo({cam()})"],
     Ok(packed({"pose": pose(vec(1, 2, -3), quat(0.5, 0.5, 0.5, 0.5)), "fov": 90.0,
                "proj_mat": {"matrix": [[float(4 * r + k) for k in range(4)]
                                        for r in range(4)]}}))),
    ("simSetDistortionParam", ["0", "K1", 0.5, "drone1", False],
     [f'world.simSetDistortionParam("K1", 0.5, {cam()})'], NIL),
    ("simGetDistortionParams", _C, [f"world.simGetDistortionParams({cam()})"],
     Ok(packed([0.5, -0.25, 0.0, 0.0, 0.0]))),
    ("simSetCameraPose", ["0", pose(vec(1, 2, 3), quat(0, 0, 0, 1)), "drone1", False],
     [f"world.simSetCameraPose({{(1, 2, 3) (0, 0, 0, 1)}}, {cam()})"], NIL),
    ("simSetCameraPose", [pose(), "0", "drone1", False], [], bad_cast("simSetCameraPose", 4)),
    ("simSetCameraFov", ["0", 60, "drone1", False], [f"world.simSetCameraFov(60, {cam()})"],
     NIL),
    ("simSetCameraFov", [60, "0", "drone1", False], [], bad_cast("simSetCameraFov", 4)),
]


NO_WORLD_INFO = "World-Sim API ' is not available. This could be because this is not a simulation"

# (method, params, calls the fakes recorded, reply), in bind order.
METHOD_ROWS = [
    ("ping", [], [], TRUE),
    ("getServerVersion", [], [], Ok(b"\x01")),
    ("getMinRequiredClientVersion", [], [], Ok(b"\x01")),
    ("simPause", [True], ["world.simPause(true)"], NIL),
    ("simPause", [1], [], bad_cast("simPause", 1)),
    ("simIsPaused", [], ["world.simIsPaused()"], TRUE),
    ("simContinueForTime", [3], ["world.simContinueForTime(3)"], NIL),
    ("simContinueForTime", [0.125], ["world.simContinueForTime(0.125)"], NIL),
    ("simContinueForFrames", [4294967295], ["world.simContinueForFrames(4294967295)"], NIL),
    ("simContinueForFrames", [0], ["world.simContinueForFrames(0)"], NIL),
    ("simContinueForFrames", [4294967296], [], bad_cast("simContinueForFrames", 1)),
    ("simContinueForFrames", [-1], [], bad_cast("simContinueForFrames", 1)),
    ("simSetTimeOfDay", [True, "2024-06-01 12:00:00", False, 2.5, 60, True],
     ['world.simSetTimeOfDay(true, "2024-06-01 12:00:00", false, 2.5, 60, true)'], NIL),
    ("simSetTimeOfDay", [True, "", False, 2.5, 60], [], arity("simSetTimeOfDay", 6, 5)),
    ("simEnableWeather", [False], ["world.simEnableWeather(false)"], NIL),
    ("simSetWeatherParameter", [99, 0.25], ["world.simSetWeatherParameter(99, 0.25)"], NIL),
    ("enableApiControl", [True, "drone1"], ["drone1.enableApiControl(true)"], NIL),
    ("enableApiControl", [True, ""], ["default.enableApiControl(true)"], NIL),
    ("enableApiControl", [True, "ghost"], [], no_vehicle("enableApiControl", 2, "ghost")),
    # A name too long to quote whole comes back cut as a method name is; one just short of that
    # comes back whole.
    ("enableApiControl", [True, "g" * (1 << 20)], [],
     no_vehicle("enableApiControl", 2, "g" * 256 + "...")),
    ("enableApiControl", [True, "g" * 256], [], no_vehicle("enableApiControl", 2, "g" * 256)),
    ("simGetVehiclePose", ["\u00e9" * 200], [],
     no_body("simGetVehiclePose", 1, "\u00e9" * 128 + "...")),
    ("isApiControlEnabled", ["drone1"], ["drone1.isApiControlEnabled()"], TRUE),
    ("isApiControlEnabled", [""], ["default.isApiControlEnabled()"], FALSE),
    ("armDisarm", [True, "drone1"], ["drone1.armDisarm(true)"], TRUE),
    ("armDisarm", [1, "drone1"], [], bad_cast("armDisarm", 2)),
    ("armDisarm", [True, "odd"], [],
     Err("rpclib: function 'armDisarm' (called with 2 arg(s)) threw an exception. The exception "
         "is not derived from std::exception. No further information available.")),
    ("simRunConsoleCommand", ["stat fps"], ['world.simRunConsoleCommand("stat fps")'], TRUE),
    ("simTestLineOfSightToPoint", [geo(47.5, -122.25, 100), "drone1"],
     ["drone1-body.testLineOfSightToPoint(geo(47.5, -122.25, 100))"], TRUE),
    # "odd" has a control API but no body.
    ("simTestLineOfSightToPoint", [geo(0, 0, 0), "odd"], [],
     no_body("simTestLineOfSightToPoint", 2, "odd")),
    ("simTestLineOfSightBetweenPoints", [geo(1.5, 2.5, 3), geo(-1, -2, -3)],
     ["world.simTestLineOfSightBetweenPoints(geo(1.5, 2.5, 3), geo(-1, -2, -3))"], FALSE),
    ("simTestLineOfSightBetweenPoints", [geo(1.5, 2.5, 3), geo(-1, -2, -3), geo(0, 0, 0)], [],
     arity("simTestLineOfSightBetweenPoints", 2, 3)),
    # Latitude and longitude bit-equal to the world's doubles, which float 32 would round.
    ("simGetWorldExtents", [], ["world.simGetWorldExtents()"],
     Ok(packed([geo(47.641468, -122.140165, 100.5), geo(47.642468, -122.139165, 130)]))),
    # A mesh without vertices or indices still sends one of each: 91 ca 00 00 00 00 and 91 00.
    ("simGetMeshPositionVertexBuffers", [], ["world.simGetMeshPositionVertexBuffers()"],
     Ok(packed([{"position": vec(), "orientation": quat(), "vertices": [0.0], "indices": [0],
                 "name": "empty"},
                {"position": vec(100, -50, 25), "orientation": quat(0, 0, 0, 1),
                 "vertices": [0.0, 1.5, -2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0],
                 "indices": [0, 1, 2], "name": "cube"}]))),
    ("simAddVehicle", ["car2", "car", {"position": vec(1, 2, 3), "orientation": {"z_val": 0.5}},
                       "pawns/car"],
     ['world.simAddVehicle("car2", "car", {(1, 2, 3) (1, 0, 0, 0.5)}, "pawns/car")'], TRUE),
    ("simSetVehiclePose", [{"position": vec(0, 2, 0)}, True, ""],
     ["default-body.setPose({(0, 2, 0) (1, 0, 0, 0)}, true)"], NIL),
    ("simSetVehiclePose", [[0, 2, 0], True, "drone1"], [], bad_cast("simSetVehiclePose", 3)),
    ("simGetVehiclePose", ["drone1"], ["drone1-body.getPose()"],
     Ok(packed(pose(vec(1, -2, 3.5), quat(0.5, 0.5, -0.5, 0.5))))),
    ("simGetVehiclePose", ["ghost"], [], no_body("simGetVehiclePose", 1, "ghost")),
    ("simSetTraceLine", [[1, 0, 0, 0.5, 9], 2.5, "drone1"],
     ["drone1-body.setTraceLine([1, 0, 0, 0.5, 9], 2.5)"], NIL),
    # The colour is checked before the vehicle is looked up.
    ("simSetTraceLine", [[1, 0, 0], 2, "ghost"], [], short_colour("simSetTraceLine", 3, 3)),
    ("simSetTraceLine", [[], 2, "drone1"], [], short_colour("simSetTraceLine", 3, 0)),
    ("simSetSegmentationObjectID", ["Cube.*", 42, True],
     ['world.simSetSegmentationObjectID("Cube.*", 42, true)'], TRUE),
    ("simSetSegmentationObjectID", ["Cube", -1, False],
     ['world.simSetSegmentationObjectID("Cube", -1, false)'], TRUE),
    ("simSetSegmentationObjectID", ["Cube", 42.0, False], [],
     bad_cast("simSetSegmentationObjectID", 3)),
    ("simGetSegmentationObjectID", ["sky"], ['world.simGetSegmentationObjectID("sky")'],
     Ok(packed(-200))),
    ("reset", [], ["world.reset()"], NIL),
    ("simPrintLogMessage", ["hello", "world", 255],
     ['world.simPrintLogMessage("hello", "world", 255)'], NIL),
    ("simPrintLogMessage", ["hello", "world", 256], [], bad_cast("simPrintLogMessage", 3)),
    ("simPrintLogMessage", ["hello", "world", -1], [], bad_cast("simPrintLogMessage", 3)),
    ("getHomeGeoPoint", ["drone1"], ["drone1.getHomeGeoPoint()"], Sample("sample_geo_point")),
    ("getLidarData", ["lidar", "drone1"], ['drone1.getLidarData("lidar")'],
     Sample("sample_lidar")),
    ("getLidarData", ["drone1", "lidar"], [], no_vehicle("getLidarData", 2, "lidar")),
    ("getImuData", ["", "drone1"], ['drone1.getImuData("")'], Ok(packed(imu(11)))),
    ("getImuData", ["imu_b", "drone1"], ['drone1.getImuData("imu_b")'], Ok(packed(imu(21)))),
    ("getImuData", ["x", "drone1"], ['drone1.getImuData("x")'],
     threw("getImuData", 2, "No IMU with name x exist on vehicle")),
    ("getBarometerData", ["baro", "drone1"], ['drone1.getBarometerData("baro")'],
     Sample("sample_barometer")),
    ("getBarometerData", ["imu_a", "drone1"], ['drone1.getBarometerData("imu_a")'],
     threw("getBarometerData", 2, "No barometer with name imu_a exist on vehicle")),
    ("getMagnetometerData", ["mag", "drone1"], ['drone1.getMagnetometerData("mag")'],
     Ok(packed({"time_stamp": 12, "magnetic_field_body": vec(0.25, 0, 0.5),
                "magnetic_field_covariance": []}))),
    ("getGpsData", ["", "drone1"], ['drone1.getGpsData("")'], Sample("sample_gps")),
    ("getDistanceSensorData", ["dist", "drone1"], ['drone1.getDistanceSensorData("dist")'],
     Ok(packed({"time_stamp": 13, "distance": 2.5, "min_distance": 0.5, "max_distance": 40.0,
                "relative_pose": pose()}))),
    # The read clears the mark: the second read without a new hit answers has_collided false.
    ("simGetCollisionInfo", ["drone1"], ["drone1-body.getCollisionInfoAndReset()"],
     Ok(packed(drone_collision(True)))),
    ("simGetCollisionInfo", ["drone1"], ["drone1-body.getCollisionInfoAndReset()"],
     Ok(packed(drone_collision(False)))),
    ("simGetCollisionInfo", ["ghost"], [], no_body("simGetCollisionInfo", 1, "ghost")),
    ("simListSceneObjects", ["^nothing$"], ['world.simListSceneObjects("^nothing$")'],
     Ok(b"\x90")),
    ("simLoadLevel", ["Blocks"], ['world.simLoadLevel("Blocks")'], FALSE),
    ("simSpawnObject", ["box", "Cube", pose(vec(1, 2, 3), quat(0, 0, 0, 1)), vec(2, 2, 2), True,
                        False],
     ['world.simSpawnObject("box", "Cube", {(1, 2, 3) (0, 0, 0, 1)}, (2, 2, 2), true, false)'],
     Ok(packed("box2"))),
    ("simSpawnObject", ["box", "Missing", pose(), vec(1, 1, 1), False, True],
     ['world.simSpawnObject("box", "Missing", {(0, 0, 0) (1, 0, 0, 0)}, (1, 1, 1), false, true)'],
     threw("simSpawnObject", 6, "There were no objects with name Missing found in the Registry")),
    ("simSpawnObject", ["box", "Cube", [1, 2, 3], vec(1, 1, 1), False, False], [],
     bad_cast("simSpawnObject", 6)),
    ("simSpawnObject", ["box", "Cube", pose(), vec(1, 1, 1), False], [],
     arity("simSpawnObject", 6, 5)),
    ("simDestroyObject", ["box2"], ['world.simDestroyObject("box2")'], TRUE),
    ("simListAssets", [], ["world.simListAssets()"], Ok(packed(["Cube", "Sphere"]))),
    ("simGetObjectPose", ["Cube"], ['world.simGetObjectPose("Cube")'],
     Ok(packed(pose(vec(10, 0, -0.5), quat(0.5, -0.5, 0.5, -0.5))))),
    ("simGetObjectScale", ["Cube"], ['world.simGetObjectScale("Cube")'],
     Ok(packed(vec(1, 2, 0.5)))),
    # The world reports a missing object by its answer, which is no error.
    ("simSetObjectPose", ["ghost", pose(vec(1, 2, 3)), True],
     ['world.simSetObjectPose("ghost", {(1, 2, 3) (1, 0, 0, 0)}, true)'], FALSE),
    ("simSetObjectScale", ["Cube", vec(2, 3, 4)], ['world.simSetObjectScale("Cube", (2, 3, 4))'],
     TRUE),
    ("simFlushPersistentMarkers", [], ["world.simFlushPersistentMarkers()"], NIL),
    ("simPlotPoints", [[vec(1, 2, 3), vec(4, 5, 6), vec(-1)], [1, 0, 0, 1], 5, 10, True],
     ["world.simPlotPoints([(1, 2, 3), (4, 5, 6), (-1, 0, 0)], [1, 0, 0, 1], 5, 10, true)"], NIL),
    ("simPlotPoints", [[], [0, 1, 0, 1], 5, 10, False],
     ["world.simPlotPoints([], [0, 1, 0, 1], 5, 10, false)"], NIL),
    ("simPlotPoints", [[vec(1, 2, 3)], [1, 0, 0], 5, 10, True], [],
     short_colour("simPlotPoints", 5, 3)),
    ("simPlotPoints", [[[1, 2, 3]], [1, 0, 0, 1], 5, 10, True], [], bad_cast("simPlotPoints", 5)),
    ("simPlotLineStrip", [[vec(1), vec(2), vec(3)], [0, 0, 1, 0.5], 2, -1, False],
     ["world.simPlotLineStrip([(1, 0, 0), (2, 0, 0), (3, 0, 0)], [0, 0, 1, 0.5], 2, -1, false)"],
     NIL),
    ("simPlotLineStrip", [[vec(1)], [0, 0, 1], 2, -1, False], [],
     short_colour("simPlotLineStrip", 5, 3)),
    ("simPlotLineList", [[vec(1), vec(2), vec(3)], [0, 0, 1, 1], 1.5, 5, True],
     ["world.simPlotLineList([(1, 0, 0), (2, 0, 0), (3, 0, 0)], [0, 0, 1, 1], 1.5, 5, true)"], NIL),
    ("simPlotLineList", [[vec(1)], [0, 0, 1], 2, -1, False], [],
     short_colour("simPlotLineList", 5, 3)),
    ("simPlotArrows", [[vec(1), vec(2)], [vec(0, 1), vec(0, 2)], [1, 1, 0, 1], 3, 4, 5, True],
     ["world.simPlotArrows([(1, 0, 0), (2, 0, 0)], [(0, 1, 0), (0, 2, 0)], [1, 1, 0, 1], 3, 4, 5, "
      "true)"], NIL),
    ("simPlotArrows", [[vec(1), vec(2)], [vec(0, 1)], [1, 1, 0, 1], 3, 4, 5, True], [],
     threw("simPlotArrows", 7,
           "simPlotArrows: 2 start points but 1 end points; they go together one to one")),
    ("simPlotArrows", [[vec(1)], [vec(0, 1)], [1, 1, 0], 3, 4, 5, True], [],
     short_colour("simPlotArrows", 7, 3)),
    ("simPlotArrows", [[vec(1)], [vec(0, 1)], [1, 1, 0, 1], 3, 4, 5], [],
     arity("simPlotArrows", 7, 6)),
    ("simPlotStrings", [["a", "b"], [vec(1), vec(2)], 1.5, [1, 1, 1, 1], 8],
     ['world.simPlotStrings(["a", "b"], [(1, 0, 0), (2, 0, 0)], 1.5, [1, 1, 1, 1], 8)'], NIL),
    ("simPlotStrings", [["a", "b", "c"], [vec(1), vec(2)], 1.5, [1, 1, 1, 1], 8], [],
     threw("simPlotStrings", 5,
           "simPlotStrings: 3 texts but 2 positions; they go together one to one")),
    ("simPlotStrings", [["a"], [vec(1)], 1.5, [1, 1, 1], 8], [],
     short_colour("simPlotStrings", 5, 3)),
    ("simPlotTransforms", [[pose(vec(1)), pose(vec(2), quat(0, 1, 0, 0))], 1, 2, 3, True],
     ["world.simPlotTransforms([{(1, 0, 0) (1, 0, 0, 0)}, {(2, 0, 0) (0, 1, 0, 0)}], 1, 2, 3, "
      "true)"], NIL),
    ("simPlotTransformsWithNames",
     [[pose(vec(1)), pose(vec(2))], ["one", "two"], 1, 2, 3, [0, 1, 0, 1], 4],
     ['world.simPlotTransformsWithNames([{(1, 0, 0) (1, 0, 0, 0)}, {(2, 0, 0) (1, 0, 0, 0)}], '
      '["one", "two"], 1, 2, 3, [0, 1, 0, 1], 4)'], NIL),
    ("simPlotTransformsWithNames",
     [[pose(vec(1)), pose(vec(2))], ["one"], 1, 2, 3, [0, 1, 0, 1], 4],
     [], threw("simPlotTransformsWithNames", 7,
               "simPlotTransformsWithNames: 2 poses but 1 names; they go together one to one")),
    ("simPlotTransformsWithNames", [[pose()], ["one"], 1, 2, 3, [0, 1], 4], [],
     short_colour("simPlotTransformsWithNames", 7, 2)),
    ("simGetGroundTruthKinematics", ["drone1"], ["drone1-body.getGroundTruthKinematics()"],
     Ok(packed(kinematics(vec(1, 2, 3), quat(0, 1, 0, 0), vec(4), vec(0, 5), vec(0, 0, 6),
                          vec(-7))))),
    ("simSetKinematics", [{}, False, "drone1"],
     ["drone1-body.setKinematics(kinematics((0, 0, 0) (1, 0, 0, 0) (0, 0, 0) (0, 0, 0) (0, 0, 0) "
      "(0, 0, 0)), false)"], NIL),
    ("simSetKinematics",
     [kinematics(vec(1, 2, 3), quat(0, 0, 0, 1), vec(4), vec(0, 5), vec(0, 0, 6), vec(-7)), True,
      ""],
     ["default-body.setKinematics(kinematics((1, 2, 3) (0, 0, 0, 1) (4, 0, 0) (0, 5, 0) (0, 0, 6) "
      "(-7, 0, 0)), true)"], NIL),
    ("simGetGroundTruthEnvironment", ["drone1"], ["drone1-body.getGroundTruthEnvironment()"],
     Ok(packed({"position": vec(0, 0, -10), "geo_point": geo(47.641468, -122.140165, 132.5),
                "gravity": vec(0, 0, 9.75), "air_pressure": 99866.0, "temperature": 287.5,
                "air_density": 1.25}))),
    ("simCreateVoxelGrid", [vec(1, 2, 3), 10, 20, 30, 1, "/tmp/grid.binvox"],
     ['world.simCreateVoxelGrid((1, 2, 3), 10, 20, 30, 1, "/tmp/grid.binvox")'], TRUE),
    ("simCreateVoxelGrid", [vec(1, 2, 3), 10.5, 20, 30, 1, "/tmp/grid.binvox"], [],
     bad_cast("simCreateVoxelGrid", 6)),
    ("simSetLightIntensity", ["Sun", 2.5], ['world.simSetLightIntensity("Sun", 2.5)'], FALSE),
    ("cancelLastTask", ["drone1"], ["drone1.cancelLastTask()"], NIL),
    ("simSwapTextures", ["vehicle, car", 1, 2, 3],
     ['world.simSwapTextures("vehicle, car", 1, 2, 3)'],
     Ok(packed(["Car1"]))),
    ("simSetObjectMaterial", ["Cube", "/Game/Materials/Red", 0],
     ['world.simSetObjectMaterial("Cube", "/Game/Materials/Red", 0)'], FALSE),
    ("simSetObjectMaterialFromTexture", ["Cube", "/tmp/texture.png", 1],
     ['world.simSetObjectMaterialFromTexture("Cube", "/tmp/texture.png", 1)'], FALSE),
    ("startRecording", [], ["world.startRecording()"], NIL),
    ("stopRecording", [], ["world.stopRecording()"], NIL),
    ("isRecording", [], ["world.isRecording()"], TRUE),
    ("simSetWind", [vec(1, 2, 3)], ["world.simSetWind((1, 2, 3))"],
     threw("simSetWind", 1, "setWind is not supported in this sim mode")),
    ("listVehicles", [], ["world.listVehicles()"], Ok(packed(["drone1", "odd"]))),
    ("getSettingsString", [], ["world.getSettingsString()"],
     Ok(packed('{"SimMode": "Multirotor"}'))),
    ("ping", [1], [], arity("ping", 0, 1)),
    ("simPause", {"paused": True}, [], bad_cast("simPause", 0)),
]


def refused_rows():
    """Every value that moves or shapes something, not finite or (for positions and motion)
    beyond the bounds of a sane state, is refused by name before the simulation is called."""
    rows = []

    def refuse(method, params, field, shown, bound=None):
        text = f"{method}: {field} must be a finite number, got {shown}"
        if bound is not None:
            text = f"{method}: {field} must be within -{bound[0]} and {bound[0]} {bound[1]}, got {shown}"
        rows.append((method, params, [], threw(method, len(params), text)))

    non_finite = [(float("nan"), "nan"), (float("inf"), "inf"), (float("-inf"), "-inf")]
    metres = ("1e+07", "m", -2e7, "-2e+07")

    def vector_cases(name, make, bound):
        for axis in ("x_val", "y_val", "z_val"):
            for value, shown in non_finite:
                yield f"{name}.{axis}", make(axis, value), shown, None
            if bound is not None:
                yield f"{name}.{axis}", make(axis, 1e30), "1e+30", bound
                yield f"{name}.{axis}", make(axis, bound[2]), bound[3], bound

    def pose_cases(name):
        def at(axis, value):
            return pose(dict(vec(1, 2, 3), **{axis: value}))
        yield from vector_cases(f"{name}.position", at, metres)
        for axis in ("w_val", "x_val", "y_val", "z_val"):
            for value, shown in non_finite:
                yield f"{name}.orientation.{axis}", pose(None, dict(quat(), **{axis: value})), \
                    shown, None

    for field, bad, shown, bound in pose_cases("pose"):
        refuse("simSetVehiclePose", [bad, True, "drone1"], field, shown, bound)
        refuse("simSetObjectPose", ["Cube", bad, True], field, shown, bound)
        refuse("simSpawnObject", ["box", "Cube", bad, vec(1, 1, 1), False, False], field, shown,
               bound)
        refuse("simAddVehicle", ["car2", "car", bad, "pawns/car"], field, shown, bound)
        refuse("simSetCameraPose", ["0", bad, "drone1", False], field, shown, bound)
    for field, bad, shown, bound in vector_cases(
            "scale", lambda axis, value: dict(vec(1, 1, 1), **{axis: value}), None):
        refuse("simSetObjectScale", ["Cube", bad], field, shown, bound)
        refuse("simSpawnObject", ["box", "Cube", pose(), bad, False, False], field, shown, bound)

    sane = kinematics(vec(), quat(), vec(), vec(), vec(), vec())
    for key, bound in [("position", metres),
                       ("linear_velocity", ("3e+08", "m/s", -4e8, "-4e+08")),
                       ("angular_velocity", ("3e+08", "rad/s", 4e8, "4e+08")),
                       ("linear_acceleration", ("1e+10", "m/s^2", 2e10, "2e+10")),
                       ("angular_acceleration", ("1e+10", "rad/s^2", -2e10, "-2e+10"))]:
        for field, bad, shown, limit in vector_cases(
                f"state.{key}", lambda axis, value: dict(sane, **{key: dict(vec(), **{axis: value})}),
                bound):
            refuse("simSetKinematics", [bad, False, "drone1"], field, shown, limit)
    for axis in ("w_val", "x_val", "y_val", "z_val"):
        for value, shown in non_finite:
            bad = dict(sane, orientation=dict(quat(), **{axis: value}))
            refuse("simSetKinematics", [bad, False, "drone1"], f"state.orientation.{axis}", shown)

    for key in ("latitude", "longitude", "altitude"):
        for value, shown in non_finite:
            bad = dict(geo(47.5, -122.25, 100), **{key: F64(value) if key != "altitude" else value})
            refuse("simTestLineOfSightToPoint", [bad, "drone1"], f"point.{key}", shown)
            refuse("simTestLineOfSightBetweenPoints", [bad, geo(0, 0, 0)], f"point1.{key}", shown)
            refuse("simTestLineOfSightBetweenPoints", [geo(0, 0, 0), bad], f"point2.{key}", shown)
    return rows


REFUSED_ROWS = refused_rows()

# The registry of the second server holds nothing: only the constant methods answer.
BARE_ROWS = [
    ("ping", [], [], TRUE),
    ("getServerVersion", [], [], Ok(b"\x01")),
    ("getMinRequiredClientVersion", [], [], Ok(b"\x01")),
    ("simPause", [True], [], threw("simPause", 1, NO_WORLD_INFO)),
    ("simListSceneObjects", [""], [], threw("simListSceneObjects", 1, NO_WORLD_INFO)),
    ("simPlotPoints", [[], [1, 0, 0, 1], 1, 1, False], [],
     threw("simPlotPoints", 5, NO_WORLD_INFO)),
    ("cancelLastTask", [""], [], no_vehicle("cancelLastTask", 1, "")),
    ("simGetImages", [[], "", False], [], threw("simGetImages", 3, NO_WORLD_INFO)),
    ("simGetCameraInfo", ["0", "", False], [], threw("simGetCameraInfo", 3, NO_WORLD_INFO)),
]


class Connection(WireSocket):
    def __init__(self, port):
        super().__init__(port, TIMEOUT_S)
        self.next_id = 0

    def send(self, method, params):
        """Sends one request; answers its message id (below 128, so one byte on the wire)."""
        self.next_id = (self.next_id + 1) % 128
        self.send_request(self.next_id, method, encode(params))
        return self.next_id

    def call(self, method, params):
        msgid = self.send(method, params)
        reply, raw = self.receive()
        return msgid, reply, raw


def describe_reply(raw):
    """The reply as decoded, beside its bytes, for a failure message."""
    try:
        return f"{msgpack.unpackb(raw, raw=False)!r} ({raw.hex()})"
    except ValueError:
        return raw.hex()


class Checker:
    """The failures so far, and the checks every client check makes on its main connection: the
    exact bytes of a reply, the rows of a method table and the calls that reached the fakes."""

    def __init__(self, main, samples=None):
        self.main = main
        self.samples = samples or {}
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)

    def result(self, method, params):
        """The result of a call that must not fail."""
        _, (_, _, error, result), _ = self.main.call(method, params)
        self.expect(error is None, f"{method} failed: {error!r}")
        return result

    def taken_calls(self):
        return self.result("testTakeCalls", [])

    def check_reply(self, what, msgid, raw, expected):
        if isinstance(expected, Err):
            want = bytes([0x94, 0x01, msgid]) + msgpack.packb(expected.text) + b"\xc0"
        else:
            result = (bytes.fromhex(self.samples[expected.method])
                      if isinstance(expected, Sample) else expected.result_bytes)
            want = bytes([0x94, 0x01, msgid, 0xC0]) + result
        self.expect(raw == want, f"{what}: reply {describe_reply(raw)}, expected {want.hex()}")

    def check_rows(self, rows, conn=None, label=""):
        """Sends each row's call on `conn` (the main connection by default), then checks the reply
        and the calls that reached the fakes."""
        for method, params, calls, expected in rows:
            what = f"{label}{method} {params!r}"
            msgid, _, raw = (conn or self.main).call(method, params)
            self.check_reply(what, msgid, raw, expected)
            recorded = self.taken_calls()
            self.expect(recorded == calls, f"{what}: reached {recorded}, expected {calls}")


def read_samples(bytes_file):
    """The record byte table's bytes, by method name."""
    with open(bytes_file, encoding="utf-8") as f:
        return {row["method"]: row["bytes"] for row in json.load(f)}


def run_check(server_command, check):
    """Starts the test server, hands `check` the ports it prints and runs it; `check` answers the
    checker it used and what it checked. Then ends the server, whose exit status must be 0 (a
    sanitizer that found a fault in it reports one there), prints the failures and answers the
    program's exit status."""
    server = subprocess.Popen(server_command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        ports = [int(port) for port in server.stdout.readline().split()]
        checker, checked = check(ports)
    finally:
        server.stdin.close()
        status = server.wait(timeout=30)
    checker.expect(status == 0, f"the server exited with status {status}")
    for failure in checker.failures:
        print("FAILED:", failure)
    if checker.failures:
        return 1
    print(f"all checks passed ({checked})")
    return 0


class GeneralChecker(Checker):
    def __init__(self, ports, samples):
        super().__init__(Connection(ports[0]), samples)
        self.bare = Connection(ports[1])

    def check_late_vehicle(self):
        msgid, _, raw = self.main.call("isApiControlEnabled", ["late"])
        self.check_reply("before adding", msgid, raw,
                         no_vehicle("isApiControlEnabled", 1, "late"))
        self.main.call("testAddVehicle", ["late"])
        msgid, _, raw = self.main.call("isApiControlEnabled", ["late"])
        self.check_reply("a vehicle added after start", msgid, raw, TRUE)
        recorded = self.taken_calls()
        self.expect(recorded == ["late.isApiControlEnabled()"], f"late vehicle: {recorded}")

    def check_reset_guard(self, ports):
        first = Connection(ports[0])
        second = Connection(ports[0])
        other_server = Connection(ports[1])
        self.main.call("testHoldReset", [])
        held_id = first.send("reset", [])
        self.main.call("testWaitResetHeld", [])
        # While it runs, a reset on another connection and one on the other server (which has no
        # world at all) both answer nil at once: the guard is shared by every server.
        msgid, _, raw = second.call("reset", [])
        self.check_reply("second reset while one runs", msgid, raw, NIL)
        msgid, _, raw = other_server.call("reset", [])
        self.check_reply("reset on another server while one runs", msgid, raw, NIL)
        self.main.call("testReleaseReset", [])
        _, raw = first.receive()
        self.check_reply("the held reset", held_id, raw, NIL)
        recorded = self.taken_calls()
        self.expect(recorded == ["world.reset()"], f"reset guard: recorded {recorded}")
        # A failed reset clears the guard: the next one tries again and fails the same way.
        for attempt in (1, 2):
            msgid, _, raw = other_server.call("reset", [])
            self.check_reply(f"failing reset {attempt}", msgid, raw,
                             threw("reset", 0, NO_WORLD_INFO))
        for conn in (first, second, other_server):
            conn.close()


def main():
    server_program, bytes_file = sys.argv[1], sys.argv[2]
    samples = read_samples(bytes_file)

    def check(ports):
        checker = GeneralChecker(ports, samples)
        checker.check_rows(METHOD_ROWS, label="main ")
        checker.check_rows(CAMERA_ROWS, label="camera ")
        checker.check_rows(REFUSED_ROWS, label="refused ")
        checker.check_rows(BARE_ROWS, checker.bare, "bare ")
        checker.check_late_vehicle()
        checker.check_reset_guard(ports)
        checker.main.close()
        checker.bare.close()
        rows = len(METHOD_ROWS) + len(CAMERA_ROWS) + len(REFUSED_ROWS) + len(BARE_ROWS)
        return checker, f"{rows} method rows"

    return run_check([server_program], check)


if __name__ == "__main__":
    sys.exit(main())
