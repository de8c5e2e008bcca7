#pragma once

// Small stand-ins for the firmware's interfaces, for the firmware's own tests.

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "corelib/firmware/axis_goal_mode.h"
#include "corelib/firmware/board.h"
#include "corelib/firmware/goal_source.h"
#include "corelib/firmware/message_sink.h"
#include "corelib/firmware/state_source.h"
#include "corelib/foundation/clock_base.h"
#include "corelib/foundation/rotations.h"

namespace simple_flight {
namespace testing_support {

// Goals and their modes as the test sets them.
struct FixedGoals : GoalSource {
  const AxisQuad<float>& getGoalValue() const override { return goal; }
  const AxisModeSet& getGoalMode() const override { return modes; }
  AxisQuad<float> goal;
  AxisModeSet modes;
};

// A board whose time, channels and average motor output the test sets.
class FakeBoard : public Board {
 public:
  uint64_t micros() const override { return now_ms * 1000; }
  uint64_t millis() const override { return now_ms; }
  float readChannel(uint16_t index) const override { return channels.at(index); }
  bool isRcConnected() const override { return rc_connected; }
  float getAvgMotorOutput() const override { return avg_motor_output; }
  void writeOutput(uint16_t index, float value) override {
    if (motors.size() <= index) {
      motors.resize(index + 1u, 0.0f);
    }
    motors[index] = value;
  }
  void setLed(uint8_t /*index*/, int32_t /*color*/) override {}
  std::array<float, 3> readAccel() const override { return {0, 0, 0}; }
  std::array<float, 3> readGyro() const override { return {0, 0, 0}; }

  // Sticks in remote-control terms, placed on the channels the vehicle API uses.
  void setSticks(float roll, float pitch, float yaw, float throttle) {
    channels[0] = roll;
    channels[1] = yaw;
    channels[2] = throttle;
    channels[3] = -pitch;
  }

  // Read by command threads in the concurrency tests.
  std::atomic<uint64_t> now_ms{0};
  std::vector<float> channels = std::vector<float>(12, 0.0f);
  bool rc_connected = false;
  float avg_motor_output = 0.0f;
  std::vector<float> motors;
};

// A state estimator whose answers the test sets. Angles are kept apart from the orientation so
// that any angle can be given; the orientation serves the frame transform.
class FakeState : public StateSource {
 public:
  AxisTriple<float> getAngles() const override { return angles; }
  AxisTriple<float> getAngularVelocity() const override { return angular_velocity; }
  AxisTriple<float> getPosition() const override { return position; }
  AxisTriple<float> getLinearVelocity() const override { return linear_velocity; }
  AxisQuad<float> getOrientation() const override {
    return AxisQuad<float>(orientation.x(), orientation.y(), orientation.z(), orientation.w());
  }
  qalt::GeoPoint getGeoPoint() const override { return geo_point; }
  KinematicsEstimate getKinematicsEstimated() const override {
    KinematicsEstimate estimate;
    estimate.position = position;
    estimate.orientation = getOrientation();
    estimate.linear_velocity = linear_velocity;
    estimate.angular_velocity = angular_velocity;
    return estimate;
  }
  qalt::GeoPoint getHomeGeoPoint() const override { return home; }
  AxisTriple<float> transformToBodyFrame(const AxisTriple<float>& world) const override {
    const qalt::Vec3f v =
        qalt::worldToBodyFrame(qalt::Vec3f(world[0], world[1], world[2]), orientation);
    return AxisTriple<float>(v.x(), v.y(), v.z());
  }

  AxisTriple<float> angles;
  AxisTriple<float> angular_velocity;
  AxisTriple<float> position;
  AxisTriple<float> linear_velocity;
  qalt::Quatf orientation = qalt::Quatf::Identity();
  qalt::GeoPoint geo_point{47.641468, -122.140165, 122};
  qalt::GeoPoint home{47.641468, -122.140165, 122};
};

// Keeps every line with its severity.
class RecordingSink : public MessageSink {
 public:
  void log(const std::string& message, int32_t severity) override {
    lines.emplace_back(message, severity);
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const auto& line : lines) {
      result.push_back(line.first);
    }
    return result;
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : lines) {
      n += line.first == text ? 1 : 0;
    }
    return n;
  }

  std::vector<std::pair<std::string, int32_t>> lines;
};

// A clock that shows whatever time the test sets.
class SetClock : public qalt::ClockBase {
 public:
  qalt::TimePointNs nowNanos() const override { return now_ns; }
  qalt::TimePointNs getStart() const override { return 0; }
  qalt::TimePointNs now_ns = 0;
};

inline qalt::GeoPoint noGeoPoint() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return qalt::GeoPoint(nan, nan, 0);
}

}  // namespace testing_support
}  // namespace simple_flight
