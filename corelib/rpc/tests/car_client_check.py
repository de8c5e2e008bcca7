#!/usr/bin/python3
"""Drives the car server with a client of its own: plain sockets and python3-msgpack.

Usage: car_client_check.py TEST_SERVER RECORD_BYTES_JSON

Sends the car method table (a row per call: params, what reached the car API, the exact reply
bytes) and checks every reply.
"""

import json
import math
import subprocess
import sys

import msgpack

from general_client_check import (NIL, Connection, Err, Ok, arity, bad_cast, no_vehicle, packed,
                                  threw)


class Raw:
    """Params sent as these bytes, for a map no Python dict can hold (a repeated key)."""

    def __init__(self, data, count):
        self.data = data
        self.count = count


def controls(throttle=0.0, steering=0.0, brake=0.0, handbrake=False, is_manual_gear=False,
             manual_gear=0, gear_immediate=True):
    return {"throttle": throttle, "steering": steering, "brake": brake, "handbrake": handbrake,
            "is_manual_gear": is_manual_gear, "manual_gear": manual_gear,
            "gear_immediate": gear_immediate}


def reached(throttle="0", steering="0", brake="0", handbrake="false", is_manual_gear="false",
            manual_gear="0", gear_immediate="true"):
    """The controls as the recording car API logs them."""
    return [f"setCarControls(controls({throttle}, {steering}, {brake}, {handbrake}, "
            f"{is_manual_gear}, {manual_gear}, {gear_immediate}))"]


def vec(x=0.0, y=0.0, z=0.0):
    return {"x_val": float(x), "y_val": float(y), "z_val": float(z)}


DEFAULT_STATE = {"speed": 0.0, "gear": 0, "rpm": 0.0, "maxrpm": 0.0, "handbrake": False,
                 "kinematics_estimated": {
                     "position": vec(), "orientation": {"w_val": 1.0, "x_val": 0.0, "y_val": 0.0,
                                                        "z_val": 0.0},
                     "linear_velocity": vec(), "angular_velocity": vec(),
                     "linear_acceleration": vec(), "angular_acceleration": vec()},
                 "timestamp": 0}
EVERY_FIELD = controls(-0.5, 0.25, 0.75, True, True, 3, False)
# The throttle twice, 0.25 first: the first counts.
THROTTLE_TWICE = Raw(b"\x92\x82\xa8throttle" + msgpack.packb(0.25) + b"\xa8throttle" +
                     msgpack.packb(0.75) + b"\xa3car", 2)
NOT_BOUND = "rpclib: server could not find function '{}' with argument count {}."

# (method, params, what reached the car API, reply). "car" logs; "rec" is no car.
METHOD_ROWS = [
    ("getCarState", ["car"], ["getCarState()"], Ok(packed(DEFAULT_STATE))),
    ("getCarControls", ["car"], ["getCarControls()"], Ok(packed(controls()))),
    # Every field as sent, then answered as stored.
    ("setCarControls", [EVERY_FIELD, "car"],
     reached("-0.5", "0.25", "0.75", "true", "true", "3", "false"), NIL),
    ("getCarControls", ["car"], ["getCarControls()"], Ok(packed(EVERY_FIELD))),
    # An empty map is the defaults, gear_immediate true among them, not the previous controls.
    ("setCarControls", [{}, "car"], reached(), NIL),
    ("getCarControls", ["car"], ["getCarControls()"], Ok(packed(controls()))),
    # An integer throttle is a float; a flag takes only a boolean and fails the whole call.
    ("setCarControls", [{"throttle": 1}, "car"], reached("1"), NIL),
    ("getCarControls", ["car"], ["getCarControls()"], Ok(packed(controls(1.0)))),
    ("setCarControls", [{"throttle": 0.5, "handbrake": 1}, "car"], [], bad_cast("setCarControls", 2)),
    ("setCarControls", [{"gear_immediate": 0}, "car"], [], bad_cast("setCarControls", 2)),
    ("getCarControls", ["car"], ["getCarControls()"], Ok(packed(controls(1.0)))),
    # The gear is a 32-bit signed integer.
    ("setCarControls", [{"is_manual_gear": True, "manual_gear": -1}, "car"],
     reached(is_manual_gear="true", manual_gear="-1"), NIL),
    ("setCarControls", [{"manual_gear": 2147483648}, "car"], [], bad_cast("setCarControls", 2)),
    ("setCarControls", [{"manual_gear": 1.0}, "car"], [], bad_cast("setCarControls", 2)),
    ("setCarControls", THROTTLE_TWICE, reached("0.25"), NIL),
    ("setCarControls", [{"steering": -1, "speed": "fast", 7: 1}, "car"], reached(steering="-1"),
     NIL),
    ("setCarControls", [[0.5], "car"], [], bad_cast("setCarControls", 2)),
    # Arguments are converted before the vehicle is looked up.
    ("setCarControls", [{"handbrake": 1}, "ghost"], [], bad_cast("setCarControls", 2)),
    ("setCarControls", [{}, "ghost"], [], no_vehicle("setCarControls", 2, "ghost")),
    ("getCarState", [7], [], bad_cast("getCarState", 1)),
    # The count is checked before anything is read.
    ("getCarState", ["car", "car"], [], arity("getCarState", 1, 2)),
    ("setCarControls", [{}], [], arity("setCarControls", 2, 1)),
    ("getCarControls", [], [], arity("getCarControls", 1, 0)),
    # A vehicle whose API is no car's is not available to the car methods.
    ("getCarState", ["rec"], [], no_vehicle("getCarState", 1, "rec")),
    ("setCarControls", [{}, "rec"], [], no_vehicle("setCarControls", 2, "rec")),
    ("getCarControls", [""], [], no_vehicle("getCarControls", 1, "")),
    # The car API's own refusal reaches the client; the controls it had stay.
    ("setCarControls", [{"throttle": math.nan}, "car"], reached("nan"),
     threw("setCarControls", 2, "Car controls refused: throttle must be a finite number")),
    ("getCarControls", ["car"], ["getCarControls()"], Ok(packed(controls(steering=-1.0)))),
    # General methods answer on the same port; multirotor methods are not bound.
    ("ping", [], [], Ok(b"\xc3")),
    ("takeoff", [20, "car"], [], Err(NOT_BOUND.format("takeoff", 2))),
    ("getMultirotorState", ["car"], [], Err(NOT_BOUND.format("getMultirotorState", 1))),
]


class Checker:
    def __init__(self, port, samples):
        self.conn = Connection(port)
        self.samples = samples
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)

    def call(self, method, params):
        if isinstance(params, Raw):
            self.conn.next_id += 1
            self.conn.send_request(self.conn.next_id, method, params.data)
            return (self.conn.next_id,) + self.conn.receive()
        return self.conn.call(method, params)

    def check_reply(self, what, msgid, raw, expected):
        if isinstance(expected, Err):
            want = bytes([0x94, 0x01, msgid]) + msgpack.packb(expected.text) + b"\xc0"
        else:
            want = bytes([0x94, 0x01, msgid, 0xC0]) + expected.result_bytes
        self.expect(raw == want, f"{what}: reply {raw.hex()}, expected {want.hex()}")

    def taken_calls(self):
        _, (_, _, error, calls), _ = self.conn.call("testTakeCalls", [])
        self.expect(error is None, f"testTakeCalls failed: {error!r}")
        return calls

    def check_rows(self):
        for method, params, calls, expected in METHOD_ROWS:
            what = f"{method} {params!r}"
            msgid, _, raw = self.call(method, params)
            self.check_reply(what, msgid, raw, expected)
            recorded = self.taken_calls()
            self.expect(recorded == calls, f"{what}: reached {recorded}, expected {calls}")

    def check_stored_state(self):
        # The state the car stored, as the record byte table has it.
        self.conn.call("testStoreState", [])
        msgid, _, raw = self.conn.call("getCarState", ["car"])
        self.check_reply("stored state", msgid, raw,
                         Ok(bytes.fromhex(self.samples["sample_reversing_car_state"])))


def main():
    server_program, bytes_file = sys.argv[1], sys.argv[2]
    with open(bytes_file, encoding="utf-8") as f:
        samples = {row["method"]: row["bytes"] for row in json.load(f)}
    server = subprocess.Popen([server_program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        checker = Checker(int(server.stdout.readline()), samples)
        checker.check_rows()
        checker.check_stored_state()
        checker.conn.close()
    finally:
        server.stdin.close()
        status = server.wait(timeout=30)
    checker.expect(status == 0, f"the server exited with status {status}")
    for failure in checker.failures:
        print("FAILED:", failure)
    if checker.failures:
        return 1
    print(f"all checks passed ({len(METHOD_ROWS)} method rows)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
