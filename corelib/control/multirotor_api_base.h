#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corelib/control/multirotor_api_types.h"
#include "corelib/control/safety_eval_interface.h"
#include "corelib/control/safety_verdict.h"
#include "corelib/control/vehicle_api_base.h"
#include "corelib/control/waiter.h"
#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/rc_data.h"
#include "corelib/foundation/value_types.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"

namespace qalt {

// The control interface of one multirotor: every flight command, built once over the eighteen
// firmware operations that each flight controller supplies (raw commands, controller gains and
// state queries).
//
// Commands run on the caller's thread (an RPC worker) and block until they end; at most one runs
// per vehicle. A newer command, `cancelLastTask` or a reset stops the running one: it ends at its
// next poll and returns false. Commands return false on timeout or cancel and never throw for
// either. Each re-sends its firmware command once per control period, timed on the global clock.
// Arguments that are NaN or infinite are refused with std::invalid_argument before anything runs.
class MultirotorApiBase : public VehicleApiBase {
 public:
  // A move refused by the safety evaluator; carries the verdict that refused it.
  class UnsafeMoveException : public VehicleMoveException {
   public:
    UnsafeMoveException(const SafetyVerdict& verdict_in, const std::string& message)
        : VehicleMoveException(message), verdict(verdict_in) {}

    SafetyVerdict verdict;
  };

  // Raises the cancel flag and wakes the running command's wait; any thread, no lock. A command
  // that is not running is unaffected: the next command clears the flag as it starts.
  void cancelLastTask() override;
  // The step gate of the world that steps the vehicle: from the next command on, commands wait
  // for their periods in it (null: on the clock). Any thread.
  void setStepGate(std::shared_ptr<StepGate> gate) override;

  // ---- Firmware: state queries ----
  virtual BodyKinematics getKinematicsEstimated() const = 0;
  virtual LandedState getLandedState() const = 0;
  virtual GeoPoint getGpsLocation() const = 0;
  // Controller kinds: 2 angle level, 3 angle rate, 4 velocity, 5 position.
  virtual void setControllerGains(uint8_t controller_type, const std::vector<float>& kp,
                                  const std::vector<float>& ki, const std::vector<float>& kd) = 0;

  // Replaced by APIs that fly from remote-control input; the base throws
  // VehicleCommandNotImplementedException.
  virtual void moveByRC(const RCData& data);
  // Ground truth for firmware that simulates its own board; the base ignores it. The pointers
  // stay valid for the vehicle's life and are read on the simulation thread.
  virtual void setSimulatedGroundTruth(const Kinematics* kinematics,
                                       const EnvironmentModel* environment);

  // ---- Flight commands; timeouts and durations in seconds, yaw in degrees ----
  // Climbs by the take-off height; throws VehicleMoveException while the vehicle moves faster
  // than 0.05 m/s. True when the climb reached its point.
  virtual bool takeoff(float timeout_sec);
  // Descends at 0.2 m/s until the vehicle is held on the ground: moving neither down nor up
  // faster than 0.05 m/s at 11 consecutive periods. True when it came down.
  virtual bool land(float timeout_sec);
  // Flies to the local NED origin.
  virtual bool goHome(float timeout_sec);
  virtual bool moveToGPS(float latitude, float longitude, float altitude, float velocity,
                         float timeout_sec, DrivetrainKind drivetrain, const YawTarget& yaw,
                         float lookahead, float adaptive_lookahead);

  // The move-by family holds one command for `duration` (<= 0 returns true at once, after
  // stopping any running command). True when the duration ran out, false when cancelled.
  // Body-frame velocities are turned by the heading at the start; world velocities are NED.
  virtual bool moveByVelocityBodyFrame(float vx, float vy, float vz, float duration,
                                       DrivetrainKind drivetrain, const YawTarget& yaw);
  virtual bool moveByVelocityZBodyFrame(float vx, float vy, float z, float duration,
                                        DrivetrainKind drivetrain, const YawTarget& yaw);
  // Motor outputs in the firmware's motor order; sent without a safety check.
  virtual bool moveByMotorPWMs(float front_right_pwm, float rear_left_pwm, float front_left_pwm,
                               float rear_right_pwm, float duration);
  // Angles in radians, rates in rad/s, z in NED metres, throttle in firmware units.
  virtual bool moveByRollPitchYawZ(float roll, float pitch, float yaw, float z, float duration);
  virtual bool moveByRollPitchYawThrottle(float roll, float pitch, float yaw, float throttle,
                                          float duration);
  virtual bool moveByRollPitchYawrateThrottle(float roll, float pitch, float yaw_rate,
                                              float throttle, float duration);
  virtual bool moveByRollPitchYawrateZ(float roll, float pitch, float yaw_rate, float z,
                                       float duration);
  virtual bool moveByAngleRatesZ(float roll_rate, float pitch_rate, float yaw_rate, float z,
                                 float duration);
  virtual bool moveByAngleRatesThrottle(float roll_rate, float pitch_rate, float yaw_rate,
                                        float throttle, float duration);
  virtual bool moveByVelocity(float vx, float vy, float vz, float duration,
                              DrivetrainKind drivetrain, const YawTarget& yaw);
  virtual bool moveByVelocityZ(float vx, float vy, float z, float duration,
                               DrivetrainKind drivetrain, const YawTarget& yaw);

  // Path following: NED metres and m/s; a negative lookahead is chosen automatically.
  virtual bool moveOnPath(const std::vector<Vec3f>& path, float velocity, float timeout_sec,
                          DrivetrainKind drivetrain, const YawTarget& yaw, float lookahead,
                          float adaptive_lookahead);
  virtual bool moveToPosition(float x, float y, float z, float velocity, float timeout_sec,
                              DrivetrainKind drivetrain, const YawTarget& yaw, float lookahead,
                              float adaptive_lookahead);
  virtual bool moveToZ(float z, float velocity, float timeout_sec, const YawTarget& yaw,
                       float lookahead, float adaptive_lookahead);
  virtual bool moveByManual(float vx_max, float vy_max, float z_span, float duration,
                            DrivetrainKind drivetrain, const YawTarget& yaw);

  // Turns to the absolute yaw (wrapped to [-180, 180]) and holds position; true when within
  // `margin` degrees and the turn has stopped. A timeout <= 0 returns true at once.
  virtual bool rotateToYaw(float yaw, float timeout_sec, float margin);
  // Turns at the rate (deg/s) in place for the duration; true when the duration ran out.
  virtual bool rotateByYawRate(float yaw_rate, float duration);
  // Holds the current altitude through the path follower.
  virtual bool hover();
  virtual RCData estimateRCTrims(float trimduration = 1, float min_count_for_trim = 10,
                                 float max_trim = 100);

  // ---- Controller gains: `setControllerGains` with kinds 2, 3, 4 and 5 ----
  virtual void setAngleLevelControllerGains(const std::vector<float>& kp,
                                            const std::vector<float>& ki,
                                            const std::vector<float>& kd);
  virtual void setAngleRateControllerGains(const std::vector<float>& kp,
                                           const std::vector<float>& ki,
                                           const std::vector<float>& kd);
  virtual void setVelocityControllerGains(const std::vector<float>& kp,
                                          const std::vector<float>& ki,
                                          const std::vector<float>& kd);
  virtual void setPositionControllerGains(const std::vector<float>& kp,
                                          const std::vector<float>& ki,
                                          const std::vector<float>& kd);

  // ---- Safety ----
  // Replaces the evaluator (null detaches it); stops a running command first. The pointer is
  // published under its own lock: `setSafety` and the checks of a running command each take a
  // copy, so an evaluator replaced meanwhile lives on until they are done with it.
  virtual void attachSafetyEval(std::shared_ptr<SafetyEvalInterface> safety_eval_ptr);
  // Hands the settings to the evaluator and keeps the side-step speed (m/s); any thread. Throws
  // std::invalid_argument when no evaluator is attached.
  virtual bool setSafety(const SafetyReason& enable_reasons, float obs_clearance,
                         AvoidanceStrategy obs_strategy, float obs_avoidance_vel,
                         const Vec3f& origin, float xy_length, float max_z, float min_z);

  // ---- State ----
  virtual Vec3f getPosition() const;
  virtual Vec3f getVelocity() const;
  virtual Quatf getOrientation() const;
  // Assembles the state from the queries, in the record's field order.
  MultirotorState getMultirotorState() const;

  // The latest rotor outputs, as a copy; written by the vehicle's simulation side.
  RotorStates getRotorStates() const;
  void setRotorStates(const RotorStates& rotor_states);

 protected:
  // The command guard. Entering stops the command another thread runs (raising the cancel flag
  // and waiting for it to return); the outermost entry on a thread starts with the flag
  // cleared. The same thread may nest guards (a command running another). A cancel raised
  // while a command runs, nested entries included, stays raised until the command returns.
  class SingleCall {
   public:
    explicit SingleCall(MultirotorApiBase* api);
    virtual ~SingleCall();
    SingleCall(const SingleCall&) = delete;
    SingleCall& operator=(const SingleCall&) = delete;

   protected:
    bool isOutermost() const { return outermost_; }
    MultirotorApiBase* api() const { return api_; }

   private:
    MultirotorApiBase* api_;
    bool outermost_ = false;
  };

  // The guard of a flight command: the outermost one also runs `onTaskStart` on entry and
  // `onTaskEnd` on exit. When `onTaskStart` throws, the guard is released before the exception
  // leaves.
  class SingleTaskCall : public SingleCall {
   public:
    explicit SingleTaskCall(MultirotorApiBase* api);
    ~SingleTaskCall() override;
  };

  // Stops the running command and returns once it has returned; runs neither task hook.
  void doReset() override;

  // ---- Firmware: raw commands (units as in the move-by family) ----
  virtual void commandMotorPWMs(float front_right_pwm, float rear_left_pwm, float front_left_pwm,
                                float rear_right_pwm) = 0;
  virtual void commandRollPitchYawrateThrottle(float roll, float pitch, float yaw_rate,
                                               float throttle) = 0;
  virtual void commandRollPitchYawZ(float roll, float pitch, float yaw, float z) = 0;
  virtual void commandRollPitchYawThrottle(float roll, float pitch, float yaw, float throttle) = 0;
  virtual void commandRollPitchYawrateZ(float roll, float pitch, float yaw_rate, float z) = 0;
  virtual void commandAngleRatesZ(float roll_rate, float pitch_rate, float yaw_rate, float z) = 0;
  virtual void commandAngleRatesWithThrottle(float roll_rate, float pitch_rate, float yaw_rate,
                                             float throttle) = 0;
  virtual void commandVelocity(float vx, float vy, float vz, const YawTarget& yaw) = 0;
  virtual void commandVelocityZ(float vx, float vy, float z, const YawTarget& yaw) = 0;
  virtual void commandPosition(float x, float y, float z, const YawTarget& yaw) = 0;

  // ---- Firmware: parameters ----
  virtual const MoveLimits& getMoveLimits() const = 0;
  // Seconds between two commands of a running command.
  virtual float getControlPeriod() const = 0;
  // z offset of `takeoff`, NED metres (negative climbs).
  virtual float getTakeoffHeight() const = 0;
  // m; also the speed (m/s) above which `ForwardOnly` faces the direction of travel.
  virtual float getDistanceTolerance() const = 0;

  virtual float computeLookahead(float velocity, float adaptive_lookahead, float multiplier_a,
                                 float multiplier_b) const;
  // Side-step speed for an obstacle at the risk distance; the base keeps the configured speed.
  virtual float getAvoidanceSpeed(float risk_dist, float configured_speed) const;
  // Run by the outermost flight command as it starts and ends; connectors tie the command to
  // their link here. The base does nothing.
  virtual void onTaskStart() {}
  virtual void onTaskEnd() {}
  // Whether the world's steps wait for a command's work between them, as they do for the
  // simulated firmware (so commands act on whole steps, whatever the scheduling). A connector
  // whose commands wait on an autopilot outside the simulation keeps its commands out of the
  // steps' way: they only sleep in the gate.
  virtual bool commandsHoldSteps() const { return true; }

  // ---- Commands behind the safety check ----
  // The attitude and rate commands check the current velocity, then forward unchanged.
  virtual void checkedCommandRollPitchYawZ(float roll, float pitch, float yaw, float z);
  virtual void checkedCommandRollPitchYawThrottle(float roll, float pitch, float yaw,
                                                  float throttle);
  virtual void checkedCommandRollPitchYawrateThrottle(float roll, float pitch, float yaw_rate,
                                                      float throttle);
  virtual void checkedCommandRollPitchYawrateZ(float roll, float pitch, float yaw_rate, float z);
  virtual void checkedCommandAngleRatesZ(float roll_rate, float pitch_rate, float yaw_rate,
                                         float z);
  virtual void checkedCommandAngleRatesWithThrottle(float roll_rate, float pitch_rate,
                                                    float yaw_rate, float throttle);
  virtual void checkedCommandVelocity(float vx, float vy, float vz, const YawTarget& yaw);
  virtual void checkedCommandVelocityZ(float vx, float vy, float z, const YawTarget& yaw);
  virtual void checkedCommandPosition(const Vec3f& position, const YawTarget& yaw);

  // True to proceed. An obstacle-only refusal with a side-step strategy commands the side-step
  // and returns false; any other refusal commands zero velocity and throws
  // UnsafeMoveException. `eval` is the evaluator that gave the verdict.
  virtual bool reactToUnsafe(const SafetyEvalInterface& eval, const SafetyVerdict& verdict);
  // The attached evaluator (or null), as a copy taken under its lock.
  std::shared_ptr<SafetyEvalInterface> safetyEval() const;
  // True when no evaluator is attached or the evaluator allows the move.
  virtual bool checkVelocitySafety(const Vec3f& velocity);
  virtual bool checkVelocityZSafety(float vx, float vy, float z);
  virtual bool checkPositionSafety(const Vec3f& destination);

  // The `ForwardOnly` yaw rule for a move along `heading`: an absolute yaw becomes the heading's
  // direction plus the given offset when the heading is longer than the distance tolerance, and
  // a zero rate (hold) otherwise. Any other combination passes unchanged.
  YawTarget adjustYaw(const Vec3f& heading, DrivetrainKind drivetrain, const YawTarget& yaw) const;

  // Evaluates `predicate` once per control period until it is true, the timeout runs out or
  // the command is cancelled. A timeout <= 0 returns at once without evaluating it.
  Waiter waitUntilTrue(const std::function<bool()>& predicate, float timeout_sec);
  // A waiter of one control period for the running command, in its place in the step gate.
  Waiter makeWaiter(float timeout_sec) const;
  // The running command's wait of `seconds` unless cancelled; false once cancelled.
  bool sleepUnlessCancelled(TimeDeltaSec seconds) const;
  // True when z came within `margin` of the given z before the timeout.
  bool waitUntilAltitude(float timeout_sec, float z, float margin);

  const std::atomic<bool>& cancelFlag() const { return cancel_flag_; }
  // Callers blocked at the guard, waiting for the running command to return.
  int32_t waitingCallerCount() const { return waiting_count_.load(); }

  // Throws std::invalid_argument "<command>: <argument> must be a finite number, got <value>"
  // for NaN or infinite values.
  static void requireFinite(const char* command, const char* argument, float value);
  static void requireFinite(const char* command, const YawTarget& yaw);

  // For derived vehicle APIs to guard their own state; the base never takes it.
  mutable std::recursive_mutex state_mutex_;

 private:
  // Clears the cancel flag for a command that starts or ends as the outermost one, unless
  // another caller is waiting to take over (its cancel must still stop the next runner).
  void settleCancelFlag();
  // Sends `send` at the start of every control period for `duration`; true when it ran out.
  bool commandForDuration(float duration, const std::function<void()>& send);
  // A place in the vehicle's step gate, or null without a gate.
  std::unique_ptr<StepGate::Place> joinStepGate() const;

  // Set to stop the running command; every command's waiter watches it.
  std::atomic<bool> cancel_flag_{false};
  std::atomic<int32_t> nesting_count_{0};
  std::atomic<int32_t> waiting_count_{0};
  std::recursive_mutex task_mutex_;
  // The running command's place in the step gate; the thread holding task_mutex_ owns it.
  std::unique_ptr<StepGate::Place> command_place_;
  mutable std::mutex step_gate_mutex_;
  std::shared_ptr<StepGate> step_gate_;

  // Written by estimateRCTrims and setSafety, read by a running command on another RPC thread.
  mutable std::mutex rc_trims_mutex_;
  RCData rc_trims_;
  // The evaluator as last attached; read through `safetyEval`.
  mutable std::mutex safety_eval_mutex_;
  std::shared_ptr<SafetyEvalInterface> safety_eval_ptr_;
  std::atomic<float> obs_avoidance_vel_{0.5f};  // m/s
  float descent_speed_ = 0.2f;                  // m/s
  float still_speed_ = 0.05f;                   // m/s
  float still_yaw_rate_ = 0.01f;                // rad/s

  mutable std::mutex rotor_states_mutex_;
  RotorStates rotor_states_;

 protected:
  // The rotor states' lines, then their list's.
  void prefetchRotorStates(int stage) const {
    if (stage == 0) {
      __builtin_prefetch(&rotor_states_mutex_);
      __builtin_prefetch(&rotor_states_);
    } else if (!rotor_states_.rotors.empty()) {
      __builtin_prefetch(rotor_states_.rotors.data());
    }
  }
};

}  // namespace qalt
