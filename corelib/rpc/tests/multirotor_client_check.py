#!/usr/bin/python3
"""Drives the multirotor server with a client of its own: plain sockets and python3-msgpack.

Usage: multirotor_client_check.py TEST_SERVER

Sends the argument table (a row per call: params, what reached the vehicle API, the exact reply
bytes), the state and rotor records, the error texts, and a flight command that a newer one on
the same connection ends, and checks every reply.
"""

import math
import struct
import sys

import msgpack

from general_client_check import (FALSE, NIL, TRUE, Checker, Connection, Err, Ok, arity, bad_cast,
                                  no_vehicle, packed, run_check, threw, vec)

YAW_RATE_30 = {"yaw_or_rate": 30}
RC_ALL = {"timestamp": 5, "pitch": 1, "roll": -0.5, "throttle": 0.25, "yaw": 2, "left_z": 3,
          "right_z": -4, "switches": 65535, "vendor_id": b"pad7", "is_initialized": True,
          "extra": [1, 2]}


def single(x):
    """The value a float 64 keeps as a float 32, printed as the recording API prints a double."""
    return "%.9g" % struct.unpack("<f", struct.pack("<f", x))[0]


# (method, params, what reached the API, reply). Vehicle "rec" logs every call it gets.
METHOD_ROWS = [
    # No arguments but the vehicle; the count is checked before anything is read.
    ("hover", ["rec"], ["hover()"], TRUE),
    ("hover", ["rec", "rec"], [], arity("hover", 1, 2)),
    # One float: an integer is taken as a float; a string is refused before the lookup.
    ("takeoff", [20, "rec"], ["takeoff(20)"], TRUE),
    ("takeoff", ["20", "rec"], [], bad_cast("takeoff", 2)),
    ("takeoff", [20, "ghost"], [], no_vehicle("takeoff", 2, "ghost")),
    ("takeoff", ["20", "ghost"], [], bad_cast("takeoff", 2)),
    ("takeoff", [20, "car1"], [], no_vehicle("takeoff", 2, "car1")),
    ("land", [1.5, "rec"], ["land(1.5)"], TRUE),
    ("goHome", [30, "rec"], ["goHome(30)"], TRUE),
    ("rotateByYawRate", [10, 2.5, "rec"], ["rotateByYawRate(10, 2.5)"], TRUE),
    ("rotateToYaw", [90, 5, 1, "rec"], ["rotateToYaw(90, 5, 1)"], TRUE),
    # Five floats, each method to its own operation, in the order received.
    ("moveByMotorPWMs", [0.1, 0.2, 0.3, 0.4, 1, "rec"],
     ["moveByMotorPWMs(0.1, 0.2, 0.3, 0.4, 1)"], TRUE),
    ("moveByRollPitchYawZ", [0.1, 0.2, 0.3, -4, 1.5, "rec"],
     ["moveByRollPitchYawZ(0.1, 0.2, 0.3, -4, 1.5)"], TRUE),
    ("moveByRollPitchYawThrottle", [1, 2, 3, 0.5, 6, "rec"],
     ["moveByRollPitchYawThrottle(1, 2, 3, 0.5, 6)"], TRUE),
    ("moveByRollPitchYawrateThrottle", [1, 2, 3, 0.5, 7, "rec"],
     ["moveByRollPitchYawrateThrottle(1, 2, 3, 0.5, 7)"], TRUE),
    ("moveByRollPitchYawrateZ", [1, 2, 3, -5, 8, "rec"],
     ["moveByRollPitchYawrateZ(1, 2, 3, -5, 8)"], TRUE),
    ("moveByAngleRatesZ", [1, 2, 3, -6, 9, "rec"], ["moveByAngleRatesZ(1, 2, 3, -6, 9)"], TRUE),
    ("moveByAngleRatesThrottle", [1, 2, 3, 0.75, 10, "rec"],
     ["moveByAngleRatesThrottle(1, 2, 3, 0.75, 10)"], TRUE),
    # Four floats, a drivetrain and a yaw target.
    ("moveByVelocity", [1, 2, 3, 4, 0, YAW_RATE_30, "rec"],
     ["moveByVelocity(1, 2, 3, 4, drive0, yaw(true, 30))"], TRUE),
    ("moveByVelocity", [1, 2, 3, 4, 0, {}, "rec"],
     ["moveByVelocity(1, 2, 3, 4, drive0, yaw(true, 0))"], TRUE),
    ("moveByVelocity", [1, 2, 3, 4, 0, {"is_rate": 1, "yaw_or_rate": 30}, "rec"], [],
     bad_cast("moveByVelocity", 7)),
    ("moveByVelocity", [1, 2, 3, 4, 0, [False, 90], "rec"], [], bad_cast("moveByVelocity", 7)),
    ("moveByVelocity", [1, 2, 3, 4, 7, {"is_rate": False, "yaw_or_rate": -45}, "rec"],
     ["moveByVelocity(1, 2, 3, 4, drive7, yaw(false, -45))"], TRUE),
    ("moveByVelocity", [1, 2, 3, 4, -1, {}, "rec"],
     ["moveByVelocity(1, 2, 3, 4, drive-1, yaw(true, 0))"], TRUE),
    ("moveByVelocity", [1, 2, 3, 4, 1.0, {}, "rec"], [], bad_cast("moveByVelocity", 7)),
    ("moveByVelocity", [1, 2, 3, 4, True, {}, "rec"], [], bad_cast("moveByVelocity", 7)),
    ("moveByVelocity", [1, 2, 3, 4, 2147483648, {}, "rec"], [], bad_cast("moveByVelocity", 7)),
    ("moveByVelocityZ", [1, 2, -3, 4, 1, {}, "rec"],
     ["moveByVelocityZ(1, 2, -3, 4, drive1, yaw(true, 0))"], TRUE),
    ("moveByVelocityBodyFrame", [1, 2, 3, 4, 0, YAW_RATE_30, "rec"],
     ["moveByVelocityBodyFrame(1, 2, 3, 4, drive0, yaw(true, 30))"], TRUE),
    ("moveByVelocityZBodyFrame", [1, 2, -3, 4, 0, YAW_RATE_30, "rec"],
     ["moveByVelocityZBodyFrame(1, 2, -3, 4, drive0, yaw(true, 30))"], TRUE),
    ("moveByManual", [5, 6, 7, 8, 1, {"is_rate": False}, "rec"],
     ["moveByManual(5, 6, 7, 8, drive1, yaw(false, 0))"], TRUE),
    # Goals: the yaw target between the floats, lookaheads last.
    ("moveToZ", [-3, 1, 10, {"is_rate": False, "yaw_or_rate": 90}, -1, 1, "rec"],
     ["moveToZ(-3, 1, 10, yaw(false, 90), -1, 1)"], TRUE),
    ("moveToPosition", [5, 0, -2, 2, 60, 0, {}, -1, 1, "rec"],
     ["moveToPosition(5, 0, -2, 2, 60, drive0, yaw(true, 0), -1, 1)"], TRUE),
    ("moveToGPS", [47.641468, -122.140165, 130, 3, 60, 1, {"is_rate": False}, 2, 0.5, "rec"],
     [f"moveToGPS({single(47.641468)}, {single(-122.140165)}, 130, 3, 60, drive1, "
      "yaw(false, 0), 2, 0.5)"], TRUE),
    # A path: empty passes; an empty element is the origin; an array element or a map fails.
    ("moveOnPath", [[], 2, 10, 0, {}, -1, 1, "rec"],
     ["moveOnPath([], 2, 10, drive0, yaw(true, 0), -1, 1)"], TRUE),
    ("moveOnPath", [[{}, vec(1, 2, -3), {"z_val": -4}], 2, 10, 0, {}, -1, 1, "rec"],
     ["moveOnPath([(0, 0, 0), (1, 2, -3), (0, 0, -4)], 2, 10, drive0, yaw(true, 0), -1, 1)"],
     TRUE),
    ("moveOnPath", [[vec(), [1, 2, 3]], 2, 10, 0, {}, -1, 1, "rec"], [],
     bad_cast("moveOnPath", 8)),
    ("moveOnPath", [vec(), 2, 10, 0, {}, -1, 1, "rec"], [], bad_cast("moveOnPath", 8)),
    # Gains reach setControllerGains with the setter's kind and the lists as sent.
    ("setAngleLevelControllerGains", [[1, 2, 3], [0.5, 0.25, 0], [0, 0, 0.125], "rec"],
     ["setControllerGains(2, [1, 2, 3], [0.5, 0.25, 0], [0, 0, 0.125])"], NIL),
    ("setAngleRateControllerGains", [[], [], [], "rec"], ["setControllerGains(3, [], [], [])"],
     NIL),
    ("setVelocityControllerGains", [[1, 2, 3, 4, 5], [0], [6, 7], "rec"],
     ["setControllerGains(4, [1, 2, 3, 4, 5], [0], [6, 7])"], NIL),
    ("setPositionControllerGains", [[0.25], [0.5], [0.75], "rec"],
     ["setControllerGains(5, [0.25], [0.5], [0.75])"], NIL),
    ("setPositionControllerGains", [[1, "2", 3], [], [], "rec"], [],
     bad_cast("setPositionControllerGains", 4)),
    # Remote-control data: every field as sent; no flag is set on the way.
    ("moveByRC", [RC_ALL, "rec"], ['moveByRC(rc(5, 1, -0.5, 0.25, 2, 3, -4, 65535, "pad7", '
                                   'true, false))'], NIL),
    ("moveByRC", [{}, "rec"], ['moveByRC(rc(0, 0, 0, 0, 0, 0, 0, 0, "", false, false))'], NIL),
    ("moveByRC", [{"switches": 65536}, "rec"], [], bad_cast("moveByRC", 2)),
    ("moveByRC", [{"switches": -1}, "rec"], [], bad_cast("moveByRC", 2)),
    ("moveByRC", [{"timestamp": -1}, "rec"], [], bad_cast("moveByRC", 2)),
    ("moveByRC", [{"is_valid": 1}, "rec"], [], bad_cast("moveByRC", 2)),
    # Safety: the flag sets as sent, NaN passes, the origin map keeps its absent z at 0.
    ("setSafety", [4294967295, 2.5, 1, 0.75, {"x_val": 1, "y_val": 2}, 100, -1, -50, "rec"],
     ["setSafety(4294967295, 2.5, 1, 0.75, (1, 2, 0), 100, -1, -50)"], TRUE),
    ("setSafety", [3, math.nan, 0, 0.5, vec(), math.nan, -1, -50, "rec"],
     ["setSafety(3, nan, 0, 0.5, (0, 0, 0), nan, -1, -50)"], TRUE),
    ("setSafety", [-1, 2.5, 1, 0.75, vec(), 100, -1, -50, "rec"], [], bad_cast("setSafety", 9)),
    ("setSafety", [4294967296, 2.5, 1, 0.75, vec(), 100, -1, -50, "rec"], [],
     bad_cast("setSafety", 9)),
    # The vehicle API's own refusals, with their texts.
    ("moveByRC", [{}, "drone1"], [],
     threw("moveByRC", 2, "moveByRC API is not implemented for this multirotor")),
    ("setSafety", [1, 2.5, 1, 0.75, vec(), 100, -1, -50, "drone1"], [],
     threw("setSafety", 9, "The setSafety call requires safety_eval_ptr_ to be set first")),
    ("moveOnPath", [[vec(1)], 2, 10, 1, {}, -1, 1, "drone1"], [],
     threw("moveOnPath", 8, "Yaw cannot be specified as rate if drivetrain is ForwardOnly")),
    # General methods answer here; car methods are not bound.
    ("ping", [], [], TRUE),
    ("getCarState", ["rec"], [],
     Err("rpclib: server could not find function 'getCarState' with argument count 1. "
         "'getCarState' is a method of the Car sim mode, and the sim mode running is "
         "Multirotor (\"SimMode\" in the settings chooses it).")),
]


def map_bytes(entries):
    """A map whose values are already packed, keys in the order given."""
    out = bytes([0x80 | len(entries)])
    for key, value in entries:
        out += msgpack.packb(key) + value
    return out


def state_bytes(collision, z, timestamp, landed_state):
    kinematics = {"position": vec(0, 0, z), "orientation": {"w_val": 1.0, "x_val": 0.0,
                                                            "y_val": 0.0, "z_val": 0.0},
                  "linear_velocity": vec(), "angular_velocity": vec(),
                  "linear_acceleration": vec(), "angular_acceleration": vec()}
    # Latitude and longitude are the only float 64 values of the record.
    gps = map_bytes([("latitude", msgpack.packb(47.641468)),
                     ("longitude", msgpack.packb(-122.140165)), ("altitude", packed(122.0))])
    rc_data = {"timestamp": 0, "pitch": 0.0, "roll": 0.0, "throttle": 0.0, "yaw": 0.0,
               "left_z": 0.0, "right_z": 0.0, "switches": 0, "vendor_id": "",
               "is_initialized": False, "is_valid": False}
    return map_bytes([("collision", packed(collision)), ("kinematics_estimated", packed(kinematics)),
                      ("gps_location", gps), ("timestamp", packed(timestamp)),
                      ("landed_state", packed(landed_state)), ("rc_data", packed(rc_data))])


def collision_record(has_collided, penetration_depth=0.0, time_stamp=0, normal=None,
                     impact_point=None, position=None, object_name="", object_id=-1):
    return {"has_collided": has_collided, "penetration_depth": penetration_depth,
            "time_stamp": time_stamp, "normal": normal or vec(),
            "impact_point": impact_point or vec(), "position": position or vec(),
            "object_name": object_name, "object_id": object_id}


DEFAULT_COLLISION = collision_record(False)
CUBE_COLLISION = collision_record(True, 0.25, 42, vec(-1), vec(4.5, 0, -1), vec(4, 0, -1),
                                  "Cube", 7)


class MultirotorChecker(Checker):
    def __init__(self, port):
        super().__init__(Connection(port))
        self.port = port

    def check_state(self, vehicle, collision, z, landed_state):
        msgid, reply, raw = self.main.call("getMultirotorState", [vehicle])
        result = reply[3] if isinstance(reply[3], dict) else {}
        self.expect(list(result) == ["collision", "kinematics_estimated", "gps_location",
                                     "timestamp", "landed_state", "rc_data"],
                    f"state of {vehicle}: keys {list(result)}")
        want = state_bytes(collision, z, result.get("timestamp", 0), landed_state)
        self.check_reply(f"state of {vehicle}", msgid, raw, Ok(want))

    def check_records(self):
        # The adapter's collision is in the state, and reading it clears nothing.
        self.check_state("rec", CUBE_COLLISION, 0.0, 0)
        self.result("testSetFlying", [True])
        self.check_state("rec", CUBE_COLLISION, -2.0, 1)
        self.result("testSetFlying", [False])
        self.check_state("rec", CUBE_COLLISION, 0.0, 0)
        self.check_state("drone1", DEFAULT_COLLISION, 0.0, 0)
        # The state left the collision in place for the clearing read, which takes it once.
        msgid, _, raw = self.main.call("simGetCollisionInfo", ["rec"])
        self.check_reply("collision read after the states", msgid, raw,
                         Ok(packed(CUBE_COLLISION)))
        cleared = dict(CUBE_COLLISION, has_collided=False)
        msgid, _, raw = self.main.call("simGetCollisionInfo", ["rec"])
        self.check_reply("collision read again", msgid, raw, Ok(packed(cleared)))
        self.check_state("rec", cleared, 0.0, 0)
        msgid, _, raw = self.main.call("getMultirotorState", ["car1"])
        self.check_reply("state of a vehicle that is no multirotor", msgid, raw,
                         no_vehicle("getMultirotorState", 1, "car1"))

        msgid, _, raw = self.main.call("getRotorStates", ["rec"])
        self.check_reply("rotor states before any store", msgid, raw,
                         Ok(b"\x82\xa6rotors\x90\xa9timestamp\x00"))
        self.result("testStoreRotors", [])
        rotors = [{"thrust": 2.0 + i, "torque_scaler": 0.5 if i % 2 == 0 else -0.5,
                   "speed": 100.0 * (i + 1)} for i in range(4)]
        msgid, _, raw = self.main.call("getRotorStates", ["rec"])
        self.check_reply("four rotors", msgid, raw,
                         Ok(packed({"rotors": rotors, "timestamp": 123456789})))

    def check_newer_command_ends_running_one(self):
        stepper = Connection(self.port)
        stepper.call("testClearDrone", [])
        # Duration 0 answers at once, with no clock step.
        msgid, _, raw = self.main.call("moveByVelocity", [1, 0, 0, 0, 0, {}, "drone1"])
        self.check_reply("moveByVelocity for no time", msgid, raw, TRUE)

        moving = self.main.send("moveByVelocity", [1, 0, 0, 2, 0, {}, "drone1"])
        _, (_, _, _, running), _ = stepper.call("testWaitStarts", [2])
        self.expect(running is True, "the 2 s moveByVelocity did not start")
        _, (_, _, _, stepped), _ = stepper.call("testStep", [50])
        self.expect(stepped is True, "the 2 s moveByVelocity stopped commanding within 1 s")
        hovering = self.main.send("hover", ["drone1"])
        # The running command ends with no further step of the clock.
        _, (_, _, _, cancelled), _ = stepper.call("testWaitEnded", [2])
        self.expect(cancelled is True, "hover did not end the running moveByVelocity")
        _, (_, _, _, ended), _ = stepper.call("testStepUntilEnded", [3, 1000])
        self.expect(ended is True, "hover did not end")
        # The two replies come from two workers, in either order.
        replies = {}
        for _ in range(2):
            reply, raw = self.main.receive()
            replies[reply[1]] = raw
        self.check_reply("moveByVelocity ended by hover", moving, replies.get(moving, b""),
                         FALSE)
        # The API's hover holds the point where it stands, a one-point path it ends at once as
        # a stall: false, as its own tests have it.
        self.check_reply("hover after the cancelled command", hovering,
                         replies.get(hovering, b""), FALSE)
        _, (_, _, _, ends), _ = stepper.call("testTaskEndTimes", [])
        # The zero-length command, the cancelled one 1 s in, then hover, which ran after it.
        self.expect(len(ends) == 3 and abs(ends[1] - 1.0) < 0.05 and ends[2] >= ends[1],
                    f"command end times {ends}, expected the cancel 1 s in and hover after it")
        stepper.close()


def main():
    def check(ports):
        checker = MultirotorChecker(ports[0])
        checker.check_rows(METHOD_ROWS)
        checker.check_records()
        checker.check_newer_command_ends_running_one()
        checker.main.close()
        return checker, f"{len(METHOD_ROWS)} method rows"

    return run_check([sys.argv[1]], check)


if __name__ == "__main__":
    sys.exit(main())
