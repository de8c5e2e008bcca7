#!/usr/bin/python3
"""Drives the car server with a client of its own: plain sockets and python3-msgpack.

Usage: car_client_check.py TEST_SERVER RECORD_BYTES_JSON

Sends the car method table (a row per call: params, what reached the car API, the exact reply
bytes) and checks every reply.
"""

import math
import sys

from general_client_check import (NIL, Checker, Connection, Err, Ok, Sample, arity, bad_cast,
                                  no_vehicle, packed, quat, read_samples, run_check, threw, vec)
from wire_socket import Pairs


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


DEFAULT_STATE = {"speed": 0.0, "gear": 0, "rpm": 0.0, "maxrpm": 0.0, "handbrake": False,
                 "kinematics_estimated": {
                     "position": vec(), "orientation": quat(),
                     "linear_velocity": vec(), "angular_velocity": vec(),
                     "linear_acceleration": vec(), "angular_acceleration": vec()},
                 "timestamp": 0}
EVERY_FIELD = controls(-0.5, 0.25, 0.75, True, True, 3, False)
# The throttle twice, 0.25 first: the first counts.
THROTTLE_TWICE = [Pairs(("throttle", 0.25), ("throttle", 0.75)), "car"]
NOT_BOUND = "rpclib: server could not find function '{}' with argument count {}."
# What follows it for a method of the multirotor mode.
MULTIROTOR_METHOD = (" '{}' is a method of the Multirotor sim mode, and the sim mode running is "
                     "Car (\"SimMode\" in the settings chooses it).")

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
    ("takeoff", [20, "car"], [],
     Err(NOT_BOUND.format("takeoff", 2) + MULTIROTOR_METHOD.format("takeoff"))),
    ("getMultirotorState", ["car"], [],
     Err(NOT_BOUND.format("getMultirotorState", 1) +
         MULTIROTOR_METHOD.format("getMultirotorState"))),
]


def main():
    server_program, bytes_file = sys.argv[1], sys.argv[2]
    samples = read_samples(bytes_file)

    def check(ports):
        checker = Checker(Connection(ports[0]), samples)
        checker.check_rows(METHOD_ROWS)
        # The state the car stored, as the record byte table has it.
        checker.main.call("testStoreState", [])
        msgid, _, raw = checker.main.call("getCarState", ["car"])
        checker.check_reply("stored state", msgid, raw, Sample("sample_reversing_car_state"))
        checker.main.close()
        return checker, f"{len(METHOD_ROWS)} method rows"

    return run_check([server_program], check)


if __name__ == "__main__":
    sys.exit(main())
