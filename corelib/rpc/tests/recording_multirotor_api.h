/*
 * Turns the commands given to a multirotor API into lines of text for a test to compare. Each
 * override passes its name and arguments to log, which describes them one by one, joins them and
 * stores the line in log_, from where takeLog hands the lines over. The describe overloads here
 * add the flight types to those already used for plain values. Since the text is what gets
 * compared, the order and the form of the arguments are part of what tests rely on.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corelib/api/tests/call_recorder.h"
#include "corelib/control/tests/fake_multirotor_api.h"

namespace qalt::testing {

// The flag comes first because it decides whether the number is an angle or a rate. This overload
// and the two below must stand above the class: log finds describe by ordinary lookup at its own
// definition, and argument-dependent lookup adds only namespaces tied to the argument's type.
inline std::string describe(const YawTarget& yaw) {
  return "yaw(" + describe(yaw.is_rate) + ", " + describe(yaw.yaw_or_rate) + ")";
}
// Logs the number behind the enumerator, so value 1 gives "drive1", and a value that no enumerator
// names still shows up.
inline std::string describe(DrivetrainKind drivetrain) {
  return "drive" + std::to_string(static_cast<int32_t>(drivetrain));
}
// The two integers, timestamp and switches, go through std::to_string and the other fields through
// describe. A field missing from this text could arrive wrong without a test noticing, so a new
// RCData field belongs here too.
inline std::string describe(const RCData& rc) {
  return "rc(" + std::to_string(rc.timestamp) + ", " + describe(rc.pitch) + ", " +
         describe(rc.roll) + ", " + describe(rc.throttle) + ", " + describe(rc.yaw) + ", " +
         describe(rc.left_z) + ", " + describe(rc.right_z) + ", " + std::to_string(rc.switches) +
         ", " + describe(rc.vendor_id) + ", " + describe(rc.is_initialized) + ", " +
         describe(rc.is_valid) + ")";
}

// A multirotor whose flight commands, gain changes, remote-control input and safety settings
// only log themselves with their arguments as text ("moveToZ(-3, 1, ...)") and answer true, so
// a test sees exactly what reached the API. The gain setters are the base's, so a gain call
// logs the controller kind they add. Queries are the fake flight controller's. Built on the
// fake, which installs its own global clock: build it before any fake whose clock must be the
// global one.
class RecordingMultirotorApi : public FakeMultirotorApi {
 public:
  std::vector<std::string> takeLog() { return log_.take(); }

  // The answer is log's constant true and comes at once: the timeout is recorded, not waited for,
  // and nothing flies.
  bool takeoff(float timeout_sec) override { return log("takeoff", timeout_sec); }
  bool land(float timeout_sec) override { return log("land", timeout_sec); }
  bool goHome(float timeout_sec) override { return log("goHome", timeout_sec); }
  bool moveByVelocityBodyFrame(float vx, float vy, float vz, float duration,
                               DrivetrainKind drivetrain, const YawTarget& yaw) override {
    return log("moveByVelocityBodyFrame", vx, vy, vz, duration, drivetrain, yaw);
  }
  // Takes the same argument types as moveByVelocityBodyFrame, but the third number is a z to hold,
  // not a speed. In the log only the name shows which of the two was called.
  bool moveByVelocityZBodyFrame(float vx, float vy, float z, float duration,
                                DrivetrainKind drivetrain, const YawTarget& yaw) override {
    return log("moveByVelocityZBodyFrame", vx, vy, z, duration, drivetrain, yaw);
  }
  // This method and the six after it take the same five floats, so a call that reached the wrong
  // one would still compile. The string given to log is what tells them apart and must equal the
  // method's name; the numbers are logged in the order they came.
  bool moveByMotorPWMs(float a, float b, float c, float d, float duration) override {
    return log("moveByMotorPWMs", a, b, c, d, duration);
  }
  bool moveByRollPitchYawZ(float a, float b, float c, float d, float duration) override {
    return log("moveByRollPitchYawZ", a, b, c, d, duration);
  }
  bool moveByRollPitchYawThrottle(float a, float b, float c, float d, float duration) override {
    return log("moveByRollPitchYawThrottle", a, b, c, d, duration);
  }
  bool moveByRollPitchYawrateThrottle(float a, float b, float c, float d, float duration) override {
    return log("moveByRollPitchYawrateThrottle", a, b, c, d, duration);
  }
  bool moveByRollPitchYawrateZ(float a, float b, float c, float d, float duration) override {
    return log("moveByRollPitchYawrateZ", a, b, c, d, duration);
  }
  bool moveByAngleRatesZ(float a, float b, float c, float d, float duration) override {
    return log("moveByAngleRatesZ", a, b, c, d, duration);
  }
  bool moveByAngleRatesThrottle(float a, float b, float c, float d, float duration) override {
    return log("moveByAngleRatesThrottle", a, b, c, d, duration);
  }
  bool moveByVelocity(float vx, float vy, float vz, float duration, DrivetrainKind drivetrain,
                      const YawTarget& yaw) override {
    return log("moveByVelocity", vx, vy, vz, duration, drivetrain, yaw);
  }
  bool moveByVelocityZ(float vx, float vy, float z, float duration, DrivetrainKind drivetrain,
                       const YawTarget& yaw) override {
    return log("moveByVelocityZ", vx, vy, z, duration, drivetrain, yaw);
  }
  bool moveOnPath(const std::vector<Vec3f>& path, float velocity, float timeout_sec,
                  DrivetrainKind drivetrain, const YawTarget& yaw, float lookahead,
                  float adaptive_lookahead) override {
    return log("moveOnPath", path, velocity, timeout_sec, drivetrain, yaw, lookahead,
               adaptive_lookahead);
  }
  // Latitude and longitude have already been rounded to float on arrival. Between 32 and 64
  // neighbouring floats lie 2^-18 apart, about 0.0000038, so 47.641468 cannot arrive exactly and
  // the expected text must hold the rounded value.
  bool moveToGPS(float latitude, float longitude, float altitude, float velocity, float timeout_sec,
                 DrivetrainKind drivetrain, const YawTarget& yaw, float lookahead,
                 float adaptive_lookahead) override {
    // Doubles, so the single-precision step the wire form takes shows in full.
    return log("moveToGPS", static_cast<double>(latitude), static_cast<double>(longitude), altitude,
               velocity, timeout_sec, drivetrain, yaw, lookahead, adaptive_lookahead);
  }
  bool moveToPosition(float x, float y, float z, float velocity, float timeout_sec,
                      DrivetrainKind drivetrain, const YawTarget& yaw, float lookahead,
                      float adaptive_lookahead) override {
    return log("moveToPosition", x, y, z, velocity, timeout_sec, drivetrain, yaw, lookahead,
               adaptive_lookahead);
  }
  // Takes no drivetrain, unlike moveToPosition, so yaw follows the timeout directly in the logged
  // text.
  bool moveToZ(float z, float velocity, float timeout_sec, const YawTarget& yaw, float lookahead,
               float adaptive_lookahead) override {
    return log("moveToZ", z, velocity, timeout_sec, yaw, lookahead, adaptive_lookahead);
  }
  bool moveByManual(float vx_max, float vy_max, float z_span, float duration,
                    DrivetrainKind drivetrain, const YawTarget& yaw) override {
    return log("moveByManual", vx_max, vy_max, z_span, duration, drivetrain, yaw);
  }
  bool rotateToYaw(float yaw, float timeout_sec, float margin) override {
    return log("rotateToYaw", yaw, timeout_sec, margin);
  }
  bool rotateByYawRate(float yaw_rate, float duration) override {
    return log("rotateByYawRate", yaw_rate, duration);
  }
  // With no arguments the fold in log does nothing, and the line reads "hover()".
  bool hover() override { return log("hover"); }

  // The kind is widened because uint8_t is a character type on common platforms; as unsigned, kind
  // 3 is described as a number. The gains go only to the log, not on to the base class.
  void setControllerGains(uint8_t controller_type, const std::vector<float>& kp,
                          const std::vector<float>& ki, const std::vector<float>& kd) override {
    log("setControllerGains", static_cast<unsigned>(controller_type), kp, ki, kd);
  }
  void moveByRC(const RCData& data) override { log("moveByRC", data); }
  // Both enumerations are logged as bare numbers, without a prefix such as "drive", so only
  // position tells them apart: the reasons come first and the strategy third.
  bool setSafety(const SafetyReason& enable_reasons, float obs_clearance,
                 AvoidanceStrategy obs_strategy, float obs_avoidance_vel, const Vec3f& origin,
                 float xy_length, float max_z, float min_z) override {
    return log("setSafety", static_cast<unsigned>(enable_reasons), obs_clearance,
               static_cast<unsigned>(obs_strategy), obs_avoidance_vel, origin, xy_length, max_z,
               min_z);
  }

 private:
  // Needs a describe overload for each argument type. The comma fold runs from left to right, so
  // arguments appear in call order.
  template <typename... A>
  bool log(const std::string& name, const A&... args) {
    // Still empty at the first argument, which therefore gets no separator: log("f", -3, 1) builds
    // "-3", then "-3, 1", and stores "f(-3, 1)".
    std::string text;
    ((text += (text.empty() ? "" : ", ") + describe(args)), ...);
    log_.add(name + "(" + text + ")");
    // Constant, so that a command can return the call directly; the void overrides drop it.
    return true;
  }

  // Not mutable, as the methods that log are all non-const; logging a const query would need it
  // mutable, as in RecordingCarApi.
  CallLog log_;
};

}  // namespace qalt::testing
