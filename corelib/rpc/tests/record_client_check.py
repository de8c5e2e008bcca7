#!/usr/bin/python3
"""Checks the wire records with a client of its own: plain sockets and python3-msgpack.

Usage: record_client_check.py TEST_SERVER RECORD_BYTES_JSON

Starts the record test server, sends the reading table (each value rule, record reading and
list reading as a client would send them) and checks every reply; then fetches every record of
the byte table and checks its bytes and its keys and values in order.
"""

import json
import math
import struct
import subprocess
import sys

from wire_socket import Pairs, WireSocket, encode

TIMEOUT_S = 5.0


def f32(x):
    return struct.unpack(">f", struct.pack(">f", x))[0]


def vec(x=0.0, y=0.0, z=0.0):
    return {"x_val": f32(x), "y_val": f32(y), "z_val": f32(z)}


def quat(w=1.0, x=0.0, y=0.0, z=0.0):
    return {"w_val": f32(w), "x_val": f32(x), "y_val": f32(y), "z_val": f32(z)}


def pose(position=None, orientation=None):
    return {"position": position or vec(), "orientation": orientation or quat()}


def kinematics(position=None):
    return {"position": position or vec(), "orientation": quat(), "linear_velocity": vec(),
            "angular_velocity": vec(), "linear_acceleration": vec(),
            "angular_acceleration": vec()}


def image_result(camera="", image_type=0, as_float=False, compress=True):
    return {"image_data_uint8": b"", "image_data_float": [], "camera_position": vec(),
            "camera_name": camera, "camera_orientation": quat(), "time_stamp": 0, "message": "",
            "pixels_as_float": as_float, "compress": compress, "width": 0, "height": 0,
            "image_type": image_type}


BAD = object()  # the call is refused with "bad cast"

# (name, method, params, expected result or BAD)
READING_CASES = [
    ("int32 above its range", "read_int32", [2147483648], BAD),
    ("int32 below its range", "read_int32", [-2147483649], BAD),
    ("int32 lowest value", "read_int32", [-2147483648], -2147483648),
    ("int32 highest value", "read_int32", [2147483647], 2147483647),
    ("int32 from a whole float", "read_int32", [1.0], BAD),
    ("uint32 highest value", "read_uint32", [4294967295], 4294967295),
    ("uint32 above its range", "read_uint32", [4294967296], BAD),
    ("uint32 from a negative", "read_uint32", [-1], BAD),
    ("uint8 highest value", "read_uint8", [255], 255),
    ("uint8 above its range", "read_uint8", [256], BAD),
    ("bool true", "read_bool", [True], True),
    ("bool from 0", "read_bool", [0], BAD),
    ("bool from 1", "read_bool", [1], BAD),
    ("float from a positive integer", "read_float", [3], 3.0),
    ("float from a negative integer", "read_float", [-2], -2.0),
    ("float 64 rounded to single", "read_float", [0.1], f32(0.1)),
    ("float 64 beyond single range", "read_float", [1e40], math.inf),
    ("negative float 64 beyond single range", "read_float", [-1e40], -math.inf),
    ("float from a string", "read_float", ["3"], BAD),
    ("double from an integer", "read_double", [2], 2.0),
    ("double keeps full precision", "read_double", [47.123456789012345], 47.123456789012345),
    ("string as str", "read_string", ["camera"], "camera"),
    ("string as bin, byte for byte", "read_string", [b"caf\xc3\xa9"], "caf\u00e9"),
    ("string from an integer", "read_string", [5], BAD),
    ("nil for an integer", "read_int32", [None], BAD),
    ("nil for a bool", "read_bool", [None], BAD),
    ("nil for a float", "read_float", [None], BAD),
    ("nil for a string", "read_string", [None], BAD),
    ("nil for a record", "read_vec3f", [None], BAD),
    ("nil for a list", "read_pose_list", [None], BAD),
    ("nil as a list element", "read_string_list", [["a", None]], BAD),
    ("nil as a record field", "read_vec3f", [{"x_val": None}], BAD),
    ("nil first of three", "read_three", [None, [], {}], BAD),
    ("nil second of three", "read_three", [1, None, {}], BAD),
    ("nil third of three", "read_three", [1, [], None], BAD),
    ("three kinds in order", "read_three", [3, [1, 2.5], {"z_val": 4}],
     [3.0, 1.0, 2.5, 0.0, 0.0, 4.0]),
    ("vector with one key", "read_vec3f", [{"x_val": 1}], vec(1)),
    ("vector from an empty map", "read_vec3f", [{}], vec()),
    ("vector of integers", "read_vec3f", [{"z_val": 3, "x_val": 1, "y_val": 2}], vec(1, 2, 3)),
    ("repeated key: the first counts", "read_vec3f",
     [Pairs(("x_val", 1), ("x_val", 2))], vec(1)),
    ("keys are case-sensitive", "read_vec3f", [{"X_VAL": 1}], vec()),
    ("undeclared key holding nil is ignored", "read_vec3f", [{"x_val": 1, "extra": None}],
     vec(1)),
    ("bin key is read as text", "read_vec3f", [Pairs((b"y_val", 2))], vec(0, 2)),
    ("integer key with a bad value is ignored", "read_vec3f",
     [Pairs((5, "oops"), ("x_val", 1))], vec(1)),
    ("nil key is ignored", "read_vec3f", [Pairs((None, None), ("z_val", 1))], vec(0, 0, 1)),
    ("field holding a string", "read_vec3f", [{"x_val": "1"}], BAD),
    ("record in positional form", "read_vec3f", [[1, 2, 3]], BAD),
    ("partial orientation merges onto identity", "read_pose",
     [{"orientation": {"x_val": 0.5}}], pose(orientation=quat(1, 0.5))),
    ("quaternion by component name", "read_pose",
     [{"orientation": {"z_val": 0.7071, "w_val": 0.7071}}],
     pose(orientation=quat(0.7071, 0, 0, 0.7071))),
    ("pose without orientation", "read_pose", [{"position": {"x_val": 1}}], pose(vec(1))),
    ("pose from an empty map", "read_pose", [{}], pose()),
    ("geo point keeps doubles", "read_geo_point",
     [{"latitude": 47.123456789012345, "longitude": -122.25, "altitude": 100}],
     {"latitude": 47.123456789012345, "longitude": -122.25, "altitude": 100.0}),
    ("kinematics with only position", "read_kinematics",
     [{"position": {"z_val": -2}}], kinematics(vec(0, 0, -2))),
    ("empty pose list", "read_pose_list", [[]], []),
    ("empty map in a pose list", "read_pose_list", [[{}, {"position": {"y_val": 1}}]],
     [pose(), pose(vec(0, 1))]),
    ("pose list element that is no map", "read_pose_list", [[{}, 5]], BAD),
    ("pose list as a map", "read_pose_list", [{}], BAD),
    ("string list of str and bin", "read_string_list", [["a", b"b"]], ["a", "b"]),
    ("string list with a number", "read_string_list", [["a", 1]], BAD),
    ("empty query list", "read_queries", [[]], []),
    ("query keys missing: a compressed scene image as bytes", "read_queries", [[{}]],
     [image_result()]),
    ("query keys in another order, an extra key, a repeated name", "read_queries",
     [[Pairs(("compress", False), ("camera_name", "a"), ("zoom", 2), ("pixels_as_float", True),
             ("image_type", 3), ("camera_name", "b"))]],
     [image_result("a", 3, True, False)]),
    ("image type outside the kinds passes", "read_queries", [[{"image_type": 42}]],
     [image_result(image_type=42)]),
    ("negative image type passes", "read_queries", [[{"image_type": -1}]],
     [image_result(image_type=-1)]),
    ("image type as a float", "read_queries", [[{"image_type": 1.0}]], BAD),
    ("query list whose second element is no map", "read_queries", [[{}, "front"]], BAD),
    ("a method without result answers nil", "nothing", [0], None),
    ("params as a map", "read_int32", {"a": 1}, BAD),
]


def bad_cast(method, count):
    return (f"rpclib: function '{method}' (called with {count} arg(s)) threw an exception. "
            "The exception contained this information: bad cast.")


def from_wire(value):
    """JSON has no bytes; the byte table writes a bin value as {"$bin": "<hex>"}."""
    if isinstance(value, bytes):
        return {"$bin": value.hex()}
    if isinstance(value, dict):
        return {key: from_wire(item) for key, item in value.items()}
    if isinstance(value, list):
        return [from_wire(item) for item in value]
    return value


def canonical(value):
    # Key order counts, and json tells 1 from 1.0 and true from 1.
    return json.dumps(from_wire(value))


class Connection(WireSocket):
    def __init__(self, port):
        super().__init__(port, TIMEOUT_S)

    def call(self, msgid, method, params):
        """Sends one request; answers the reply and its raw bytes."""
        self.send_request(msgid, method, encode(params))
        return self.receive()


class Checker:
    def __init__(self, port):
        self.conn = Connection(port)
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)

    def check_reading(self):
        for msgid, (name, method, params, expected) in enumerate(READING_CASES, start=1):
            (kind, reply_id, error, result), _ = self.conn.call(msgid, method, params)
            self.expect(kind == 1 and reply_id == msgid, f"{name}: envelope {kind}, {reply_id}")
            if expected is BAD:
                count = len(params) if isinstance(params, list) else 0
                self.expect(result is None and error == bad_cast(method, count),
                            f"{name}: answered {error!r}, {result!r}")
            else:
                self.expect(error is None, f"{name}: unexpected error {error!r}")
                self.expect(canonical(result) == canonical(expected),
                            f"{name}: result {result!r}, expected {expected!r}")

    def check_record_bytes(self, rows):
        for msgid, row in enumerate(rows, start=1):
            (_, _, error, result), raw = self.conn.call(msgid, row["method"], [])
            name = row["name"]
            self.expect(error is None, f"{name}: unexpected error {error!r}")
            # [1, msgid, nil, result] with msgid below 128: four bytes before the result.
            expected_raw = bytes([0x94, 0x01, msgid, 0xC0]) + bytes.fromhex(row["bytes"])
            self.expect(raw == expected_raw, f"{name}: bytes {raw[4:].hex()}")
            self.expect(canonical(result) == canonical(row["decoded"]),
                        f"{name}: decoded {result!r}")


def main():
    server_program, bytes_file = sys.argv[1], sys.argv[2]
    with open(bytes_file, encoding="utf-8") as f:
        rows = json.load(f)
    server = subprocess.Popen([server_program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        checker = Checker(int(server.stdout.readline()))
        checker.check_reading()
        checker.check_record_bytes(rows)
        checker.conn.close()
    finally:
        server.stdin.close()
        status = server.wait(timeout=10)
    # A sanitizer that found a fault in the server reports it in its exit status.
    checker.expect(status == 0, f"the server exited with status {status}")
    for failure in checker.failures:
        print("FAILED:", failure)
    if checker.failures:
        return 1
    print(f"all checks passed ({len(READING_CASES)} reading cases, {len(rows)} records)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
