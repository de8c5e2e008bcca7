#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corelib/control/flight_angles.h"
#include "corelib/control/multirotor_api_base.h"
#include "corelib/control/safety_eval_interface.h"
#include "corelib/control/tests/sim_deadline_clock.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/rotations.h"
#include "corelib/foundation/steppable_clock.h"

// Test support for the multirotor control API: a fake flight controller that integrates the
// commanded velocity on a steppable global clock, a scripted safety evaluator and small
// thread helpers.
namespace qalt {
namespace testing {

// One raw firmware command as the fake received it.
struct FakeCommand {
  enum class Kind {
    MotorPWMs,
    RollPitchYawrateThrottle,
    RollPitchYawZ,
    RollPitchYawThrottle,
    RollPitchYawrateZ,
    AngleRatesZ,
    AngleRatesWithThrottle,
    Velocity,
    VelocityZ,
    Position,
  };
  Kind kind = Kind::Velocity;
  std::array<float, 4> values{};  // the numeric arguments in order; unused ones stay 0
  YawTarget yaw;                  // velocity and position commands only
  TimePointNs time = 0;           // global clock when the command arrived
  std::thread::id thread;
};

// A flight controller stand-in. Velocity commands set the velocity; velocity-z and position
// commands set the velocity that reaches the target in one control period; attitude, rate and
// motor commands are only recorded. An absolute yaw is taken at once, a yaw rate turns the
// vehicle as the clock advances. With the ground on (the default) the vehicle cannot sink below
// z = 0: a downward velocity there reads as 0.
//
// Time: `advance` integrates the motion and steps the global clock. In `kOnCommand` mode every
// raw command advances one control period, so a command loop runs single-threaded and exactly
// one period passes per command; in `kExternal` mode the test (or a `BackgroundStepper`) calls
// `advance` from another thread. Either way a command loop that stops commanding, or runs past
// the clock's simulated-time deadline, fails its test instead of hanging it. Thread-safe.
class FakeMultirotorApi : public MultirotorApiBase {
 public:
  enum class StepMode { kExternal, kOnCommand };

  explicit FakeMultirotorApi(StepMode mode = StepMode::kOnCommand, float control_period = 0.02f)
      : mode_(mode),
        control_period_(control_period),
        clock_(std::make_shared<SimDeadlineClock>(control_period, mode == StepMode::kOnCommand,
                                                  [this] {
                                                    cancelLastTask();
                                                  })) {
    getGlobalClock(clock_);
    move_limits_ = MoveLimits{0.5f, 1.0f, 3.0f, 1.0f, 3.0f, 0.1f, 2.0f};
  }

  // The protected framework, opened for tests.
  using MultirotorApiBase::adjustYaw;
  using MultirotorApiBase::cancelFlag;
  using MultirotorApiBase::checkedCommandAngleRatesWithThrottle;
  using MultirotorApiBase::checkedCommandAngleRatesZ;
  using MultirotorApiBase::checkedCommandPosition;
  using MultirotorApiBase::checkedCommandRollPitchYawrateThrottle;
  using MultirotorApiBase::checkedCommandRollPitchYawrateZ;
  using MultirotorApiBase::checkedCommandRollPitchYawThrottle;
  using MultirotorApiBase::checkedCommandRollPitchYawZ;
  using MultirotorApiBase::checkedCommandVelocity;
  using MultirotorApiBase::checkedCommandVelocityZ;
  using MultirotorApiBase::getAvoidanceSpeed;
  using MultirotorApiBase::getControlPeriod;
  using MultirotorApiBase::getDistanceTolerance;
  using MultirotorApiBase::getMoveLimits;
  using MultirotorApiBase::getTakeoffHeight;
  using MultirotorApiBase::SingleCall;
  using MultirotorApiBase::SingleTaskCall;
  using MultirotorApiBase::waitingCallerCount;
  using MultirotorApiBase::waitUntilAltitude;
  using MultirotorApiBase::waitUntilTrue;

  // ---- Set-up ----
  void setKinematics(const BodyKinematics& kinematics) {
    std::lock_guard<std::mutex> lock(mutex_);
    kinematics_ = kinematics;
  }
  // Heading in degrees, level attitude.
  void setYawDegrees(float yaw_deg) {
    std::lock_guard<std::mutex> lock(mutex_);
    kinematics_.orientation = toQuaternion(0, 0, yaw_deg * kPiFloat / 180.0f);
  }
  void setGround(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    ground_enabled_ = enabled;
  }
  void setMoveLimits(const MoveLimits& limits) { move_limits_ = limits; }
  void setTakeoffHeight(float height) { takeoff_height_ = height; }
  void setDistanceTolerance(float tolerance) { distance_tolerance_ = tolerance; }
  void setHomeGeoPoint(const GeoPoint& home) { home_ = home; }
  // Called on the commanding thread after each raw command has been recorded (and, in
  // kOnCommand mode, after its period has passed), without the fake's lock held.
  void setCommandHook(std::function<void(const FakeCommand&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    command_hook_ = std::move(hook);
  }
  // While non-empty, `onTaskStart` throws std::runtime_error with this text (a connector whose
  // link is down).
  void setTaskStartError(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    task_start_error_ = text;
  }

  // ---- Time ----
  // Integrates the motion over `dt` seconds and steps the global clock by it.
  void advance(TimeDeltaSec dt) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const float dtf = static_cast<float>(dt);
      applyGround();
      kinematics_.position += kinematics_.linear_velocity * dtf;
      if (ground_enabled_ && kinematics_.position.z() > 0) {
        kinematics_.position.z() = 0;
      }
      applyGround();
      const float yaw_step = kinematics_.angular_velocity.z() * dtf;
      if (yaw_step != 0) {
        kinematics_.orientation =
            (kinematics_.orientation * Quatf(Eigen::AngleAxisf(yaw_step, Vec3f::UnitZ())))
                .normalized();
      }
    }
    clock_->stepBy(dt);
  }
  TimePointNs now() const { return clock_->nowNanos(); }
  SimDeadlineClock& clock() { return *clock_; }
  // Simulated seconds since `since`.
  TimeDeltaSec secondsSince(TimePointNs since) const { return elapsedBetween(now(), since); }

  // ---- What the fake saw ----
  std::vector<FakeCommand> commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  size_t commandCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_.size();
  }
  size_t kinematicsReads() const { return kinematics_reads_.load(); }
  // "start" and "end" of each outermost task, in order, and the clock time of each.
  std::vector<std::string> taskEvents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return task_events_;
  }
  std::vector<TimePointNs> taskEventTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return task_event_times_;
  }
  struct GainsCall {
    uint8_t controller_type;
    std::vector<float> kp, ki, kd;
  };
  std::vector<GainsCall> gainsCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gains_calls_;
  }
  void clearRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
    task_events_.clear();
    task_event_times_.clear();
    kinematics_reads_ = 0;
  }
  bool cancelRequested() const { return cancelFlag().load(); }

  // ---- VehicleApiBase ----
  void enableApiControl(bool is_enabled) override { api_control_ = is_enabled; }
  bool isApiControlEnabled() const override { return api_control_; }
  bool armDisarm(bool arm) override {
    armed_ = arm;
    return true;
  }
  GeoPoint getHomeGeoPoint() const override { return home_; }

  // ---- Firmware queries ----
  BodyKinematics getKinematicsEstimated() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++kinematics_reads_;
    return kinematics_;
  }
  LandedState getLandedState() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return kinematics_.position.z() >= 0 ? LandedState::Landed : LandedState::Flying;
  }
  GeoPoint getGpsLocation() const override { return home_; }
  void setControllerGains(uint8_t controller_type, const std::vector<float>& kp,
                          const std::vector<float>& ki, const std::vector<float>& kd) override {
    std::lock_guard<std::mutex> lock(mutex_);
    gains_calls_.push_back(GainsCall{controller_type, kp, ki, kd});
  }
  const MoveLimits& getMoveLimits() const override { return move_limits_; }
  float getControlPeriod() const override { return control_period_; }
  float getTakeoffHeight() const override { return takeoff_height_; }
  float getDistanceTolerance() const override { return distance_tolerance_; }

 protected:
  void onTaskStart() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!task_start_error_.empty()) {
      throw std::runtime_error(task_start_error_);
    }
    task_events_.push_back("start");
    task_event_times_.push_back(clock_->nowNanos());
  }
  void onTaskEnd() override {
    std::lock_guard<std::mutex> lock(mutex_);
    task_events_.push_back("end");
    task_event_times_.push_back(clock_->nowNanos());
  }

  // ---- Raw commands ----
  void commandMotorPWMs(float a, float b, float c, float d) override {
    record(FakeCommand::Kind::MotorPWMs, {a, b, c, d}, YawTarget());
  }
  void commandRollPitchYawrateThrottle(float a, float b, float c, float d) override {
    record(FakeCommand::Kind::RollPitchYawrateThrottle, {a, b, c, d}, YawTarget());
  }
  void commandRollPitchYawZ(float a, float b, float c, float d) override {
    record(FakeCommand::Kind::RollPitchYawZ, {a, b, c, d}, YawTarget());
  }
  void commandRollPitchYawThrottle(float a, float b, float c, float d) override {
    record(FakeCommand::Kind::RollPitchYawThrottle, {a, b, c, d}, YawTarget());
  }
  void commandRollPitchYawrateZ(float a, float b, float c, float d) override {
    record(FakeCommand::Kind::RollPitchYawrateZ, {a, b, c, d}, YawTarget());
  }
  void commandAngleRatesZ(float a, float b, float c, float d) override {
    record(FakeCommand::Kind::AngleRatesZ, {a, b, c, d}, YawTarget());
  }
  void commandAngleRatesWithThrottle(float a, float b, float c, float d) override {
    record(FakeCommand::Kind::AngleRatesWithThrottle, {a, b, c, d}, YawTarget());
  }
  void commandVelocity(float vx, float vy, float vz, const YawTarget& yaw) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      kinematics_.linear_velocity = Vec3f(vx, vy, vz);
      applyYaw(yaw);
      applyGround();
    }
    record(FakeCommand::Kind::Velocity, {vx, vy, vz, 0}, yaw);
  }
  void commandVelocityZ(float vx, float vy, float z, const YawTarget& yaw) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      kinematics_.linear_velocity = Vec3f(vx, vy, (z - kinematics_.position.z()) / control_period_);
      applyYaw(yaw);
      applyGround();
    }
    record(FakeCommand::Kind::VelocityZ, {vx, vy, z, 0}, yaw);
  }
  void commandPosition(float x, float y, float z, const YawTarget& yaw) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      kinematics_.linear_velocity = (Vec3f(x, y, z) - kinematics_.position) / control_period_;
      applyYaw(yaw);
      applyGround();
    }
    record(FakeCommand::Kind::Position, {x, y, z, 0}, yaw);
  }

 private:
  // Caller holds mutex_.
  void applyYaw(const YawTarget& yaw) {
    if (yaw.is_rate) {
      kinematics_.angular_velocity.z() = yaw.yaw_or_rate * kPiFloat / 180.0f;
    } else {
      kinematics_.angular_velocity.z() = 0;
      kinematics_.orientation = toQuaternion(0, 0, yaw.yaw_or_rate * kPiFloat / 180.0f);
    }
  }
  // Caller holds mutex_.
  void applyGround() {
    if (ground_enabled_ && kinematics_.position.z() >= 0 && kinematics_.linear_velocity.z() > 0) {
      kinematics_.linear_velocity.z() = 0;
    }
  }

  void record(FakeCommand::Kind kind, std::array<float, 4> values, const YawTarget& yaw) {
    FakeCommand command;
    command.kind = kind;
    command.values = values;
    command.yaw = yaw;
    command.time = clock_->nowNanos();
    command.thread = std::this_thread::get_id();
    std::function<void(const FakeCommand&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      commands_.push_back(command);
      hook = command_hook_;
    }
    if (mode_ == StepMode::kOnCommand) {
      advance(control_period_);
    }
    if (hook) {
      hook(command);
    }
  }

  const StepMode mode_;
  const float control_period_;
  std::shared_ptr<SimDeadlineClock> clock_;

  mutable std::mutex mutex_;
  BodyKinematics kinematics_;
  bool ground_enabled_ = true;
  MoveLimits move_limits_;
  float takeoff_height_ = -3.0f;
  float distance_tolerance_ = 0.5f;
  GeoPoint home_{47.641468, -122.140165, 122};
  bool api_control_ = false;
  bool armed_ = false;
  std::function<void(const FakeCommand&)> command_hook_;
  std::string task_start_error_;

  std::vector<FakeCommand> commands_;
  std::vector<std::string> task_events_;
  std::vector<TimePointNs> task_event_times_;
  std::vector<GainsCall> gains_calls_;
  mutable std::atomic<size_t> kinematics_reads_{0};
};

// A safety evaluator that returns a scripted verdict and records what it was asked.
class ScriptedSafetyEval : public SafetyEvalInterface {
 public:
  struct Query {
    std::string kind;  // "velocity", "velocity_z" or "destination"
    Vec3f cur_pos = Vec3f::Zero();
    Vec3f target = Vec3f::Zero();  // velocity, (vx, vy, z) or destination
    Quatf orientation = Quatf::Identity();
  };
  struct Settings {
    SafetyReason enable_reasons = 0;
    float obs_clearance = 0;
    AvoidanceStrategy obs_strategy = 0;
    Vec3f origin = Vec3f::Zero();
    float xy_length = 0, max_z = 0, min_z = 0;
  };

  void setVerdict(const SafetyVerdict& verdict) {
    std::lock_guard<std::mutex> lock(mutex_);
    verdict_ = verdict;
  }
  void setObsStrategy(AvoidanceStrategy strategy) { obs_strategy_ = strategy; }
  std::vector<Query> queries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
  }
  std::vector<Settings> settingsCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
  }

  SafetyVerdict evalVelocity(const Vec3f& cur_pos, const Vec3f& velocity,
                             const Quatf& orientation) override {
    return answer({"velocity", cur_pos, velocity, orientation});
  }
  SafetyVerdict evalVelocityZ(const Vec3f& cur_pos, float vx, float vy, float z,
                              const Quatf& orientation) override {
    return answer({"velocity_z", cur_pos, Vec3f(vx, vy, z), orientation});
  }
  SafetyVerdict evalDestination(const Vec3f& dest_pos, const Vec3f& cur_pos,
                                const Quatf& orientation) override {
    return answer({"destination", cur_pos, dest_pos, orientation});
  }
  void setSafety(const SafetyReason& enable_reasons, float obs_clearance,
                 AvoidanceStrategy obs_strategy, const Vec3f& origin, float xy_length, float max_z,
                 float min_z) override {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.push_back(
        Settings{enable_reasons, obs_clearance, obs_strategy, origin, xy_length, max_z, min_z});
    obs_strategy_ = obs_strategy;
  }
  AvoidanceStrategy getObsStrategy() const override { return obs_strategy_.load(); }

 private:
  SafetyVerdict answer(const Query& query) {
    std::lock_guard<std::mutex> lock(mutex_);
    queries_.push_back(query);
    return verdict_;
  }

  mutable std::mutex mutex_;
  SafetyVerdict verdict_;
  std::atomic<AvoidanceStrategy> obs_strategy_{0};
  std::vector<Query> queries_;
  std::vector<Settings> settings_;
};

// Spins (yielding) until `condition` holds or `wall_limit` of real time has passed; returns
// whether it held. Synchronises test threads on observable state rather than on sleeps.
inline bool spinUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds wall_limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + wall_limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

// Advances a kExternal fake by `dt` on a thread of its own, pausing `pace` of real time between
// steps, until destroyed.
class BackgroundStepper {
 public:
  BackgroundStepper(FakeMultirotorApi& api, TimeDeltaSec dt,
                    std::chrono::microseconds pace = std::chrono::microseconds(100))
      : thread_([this, &api, dt, pace] {
          while (!stop_.load()) {
            api.advance(dt);
            std::this_thread::sleep_for(pace);
          }
        }) {}
  ~BackgroundStepper() {
    stop_.store(true);
    thread_.join();
  }
  BackgroundStepper(const BackgroundStepper&) = delete;
  BackgroundStepper& operator=(const BackgroundStepper&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testing
}  // namespace qalt
