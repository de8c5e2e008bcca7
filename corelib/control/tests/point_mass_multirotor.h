#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "corelib/control/flight_angles.h"
#include "corelib/control/multirotor_api_base.h"
#include "corelib/control/tests/sim_deadline_clock.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/rotations.h"
#include "corelib/foundation/steppable_clock.h"

// A multirotor stand-in for the path follower and manual flight: a point mass whose velocity
// follows the commanded one at a bounded acceleration, so a vehicle told to stop coasts on for
// a while, as a real one does.
namespace qalt {
namespace testing {

// One raw velocity-like command as the fake received it, with where the vehicle was.
struct PointMassCommand {
  enum class Kind { Velocity, VelocityZ, Position, Other };
  Kind kind = Kind::Other;
  Vec3f values = Vec3f::Zero();  // (vx, vy, vz), (vx, vy, z) or (x, y, z)
  YawTarget yaw;
  Vec3f position = Vec3f::Zero();  // vehicle position when the command arrived
};

// Every raw command advances the steppable global clock by one control period (0.02 s) and
// integrates the motion over it in ten sub-steps, so a command loop runs on one thread and
// exactly one period passes per command; a loop that stops commanding fails its test at the
// clock's simulated-time deadline. A period without a command (stale remote control,
// trim estimation) is passed by the remote-control source, which may call `advance`.
// Thread-safe.
class PointMassMultirotor : public MultirotorApiBase {
 public:
  static constexpr float kControlPeriod = 0.02f;

  explicit PointMassMultirotor(float max_accel = 2.0f)
      : max_accel_(max_accel),
        clock_(std::make_shared<SimDeadlineClock>(kControlPeriod, /*jump_when_idle=*/true, [this] {
          cancelLastTask();
        })) {
    getGlobalClock(clock_);
    // The PX4 connector's limits.
    limits_ = MoveLimits{0.5f, 1.0f, 3.0f, 1.0f, 3.0f, 0.1f, 2.0f};
  }

  using MultirotorApiBase::computeLookahead;

  // ---- Set-up ----
  void place(const Vec3f& position, float yaw_deg = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    kinematics_.position = position;
    kinematics_.linear_velocity = Vec3f::Zero();
    commanded_velocity_ = Vec3f::Zero();
    kinematics_.orientation = toQuaternion(0, 0, yaw_deg * kPiFloat / 180.0f);
  }
  // The vehicle ignores its commands and moves at this velocity (a vehicle held back by wind).
  void holdAtVelocity(const Vec3f& velocity) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_velocity_ = velocity;
    has_held_velocity_ = true;
  }
  void setHomeGeoPoint(const GeoPoint& home) {
    std::lock_guard<std::mutex> lock(mutex_);
    home_ = home;
  }
  void setMoveLimits(const MoveLimits& limits) { limits_ = limits; }
  // Read once per `readRCData`, on the commanding thread, without the fake's lock.
  void setRcSource(std::function<RCData()> source) {
    std::lock_guard<std::mutex> lock(mutex_);
    rc_source_ = std::move(source);
  }
  // Called on the commanding thread after each raw command, without the fake's lock.
  void setCommandHook(std::function<void(const PointMassCommand&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    command_hook_ = std::move(hook);
  }

  // ---- Time ----
  void advance(TimeDeltaSec dt) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      constexpr int kSubSteps = 10;
      const float h = static_cast<float>(dt) / kSubSteps;
      for (int i = 0; i < kSubSteps; ++i) {
        Vec3f& velocity = kinematics_.linear_velocity;
        if (has_held_velocity_) {
          velocity = held_velocity_;
        } else {
          const Vec3f change = commanded_velocity_ - velocity;
          const float max_change = max_accel_ * h;
          velocity += change.norm() > max_change ? Vec3f(change.normalized() * max_change) : change;
        }
        kinematics_.position += velocity * h;
      }
      if (yaw_rate_ != 0) {
        kinematics_.orientation =
            (kinematics_.orientation *
             Quatf(Eigen::AngleAxisf(yaw_rate_ * static_cast<float>(dt), Vec3f::UnitZ())))
                .normalized();
      }
    }
    clock_->stepBy(dt);
  }
  TimePointNs now() const { return clock_->nowNanos(); }
  SimDeadlineClock& clock() { return *clock_; }

  // ---- What the fake saw ----
  std::vector<PointMassCommand> commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  // Vehicle positions after each command's period.
  std::vector<Vec3f> track() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return track_;
  }

  // ---- VehicleApiBase ----
  void enableApiControl(bool) override {}
  bool isApiControlEnabled() const override { return true; }
  bool armDisarm(bool) override { return true; }
  GeoPoint getHomeGeoPoint() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return home_;
  }
  RCData readRCData() const override {
    std::function<RCData()> source;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      source = rc_source_;
    }
    return source ? source() : RCData();
  }

  // ---- Firmware queries ----
  BodyKinematics getKinematicsEstimated() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return kinematics_;
  }
  LandedState getLandedState() const override { return LandedState::Flying; }
  GeoPoint getGpsLocation() const override { return getHomeGeoPoint(); }
  void setControllerGains(uint8_t, const std::vector<float>&, const std::vector<float>&,
                          const std::vector<float>&) override {}

 protected:
  const MoveLimits& getMoveLimits() const override { return limits_; }
  float getControlPeriod() const override { return kControlPeriod; }
  float getTakeoffHeight() const override { return -3.0f; }
  float getDistanceTolerance() const override { return 0.5f; }

  void commandMotorPWMs(float, float, float, float) override { other(); }
  void commandRollPitchYawrateThrottle(float, float, float, float) override { other(); }
  void commandRollPitchYawZ(float, float, float, float) override { other(); }
  void commandRollPitchYawThrottle(float, float, float, float) override { other(); }
  void commandRollPitchYawrateZ(float, float, float, float) override { other(); }
  void commandAngleRatesZ(float, float, float, float) override { other(); }
  void commandAngleRatesWithThrottle(float, float, float, float) override { other(); }
  void commandVelocity(float vx, float vy, float vz, const YawTarget& yaw) override {
    command(PointMassCommand::Kind::Velocity, Vec3f(vx, vy, vz), yaw, [&](const Vec3f&) {
      return Vec3f(vx, vy, vz);
    });
  }
  void commandVelocityZ(float vx, float vy, float z, const YawTarget& yaw) override {
    command(PointMassCommand::Kind::VelocityZ, Vec3f(vx, vy, z), yaw, [&](const Vec3f& cur) {
      return Vec3f(vx, vy, (z - cur.z()) / kControlPeriod);
    });
  }
  void commandPosition(float x, float y, float z, const YawTarget& yaw) override {
    command(PointMassCommand::Kind::Position, Vec3f(x, y, z), yaw, [&](const Vec3f& cur) {
      return Vec3f((Vec3f(x, y, z) - cur) / kControlPeriod);
    });
  }

 private:
  void other() {
    command(PointMassCommand::Kind::Other, Vec3f::Zero(), YawTarget(), [&](const Vec3f&) {
      return commanded_velocity_;
    });
  }

  void command(PointMassCommand::Kind kind, const Vec3f& values, const YawTarget& yaw,
               const std::function<Vec3f(const Vec3f&)>& velocity_from_position) {
    PointMassCommand record;
    std::function<void(const PointMassCommand&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      record = PointMassCommand{kind, values, yaw, kinematics_.position};
      commanded_velocity_ = velocity_from_position(kinematics_.position);
      if (kind != PointMassCommand::Kind::Other) {
        if (yaw.is_rate) {
          yaw_rate_ = yaw.yaw_or_rate * kPiFloat / 180.0f;
        } else {
          yaw_rate_ = 0;
          kinematics_.orientation = toQuaternion(0, 0, yaw.yaw_or_rate * kPiFloat / 180.0f);
        }
      }
      commands_.push_back(record);
      hook = command_hook_;
    }
    advance(kControlPeriod);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      track_.push_back(kinematics_.position);
    }
    if (hook) {
      hook(record);
    }
  }

  const float max_accel_;  // m/s^2
  std::shared_ptr<SimDeadlineClock> clock_;
  MoveLimits limits_;

  mutable std::mutex mutex_;
  BodyKinematics kinematics_;
  Vec3f commanded_velocity_ = Vec3f::Zero();
  float yaw_rate_ = 0;  // rad/s
  Vec3f held_velocity_ = Vec3f::Zero();
  bool has_held_velocity_ = false;
  GeoPoint home_{47.641468, -122.140165, 122};
  std::function<RCData()> rc_source_;
  std::function<void(const PointMassCommand&)> command_hook_;
  std::vector<PointMassCommand> commands_;
  std::vector<Vec3f> track_;
};

}  // namespace testing
}  // namespace qalt
