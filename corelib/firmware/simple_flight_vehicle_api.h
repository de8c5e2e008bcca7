#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corelib/control/multirotor_api_base.h"
#include "corelib/firmware/axis_goal_mode.h"
#include "corelib/firmware/axis_records.h"
#include "corelib/firmware/flight_core.h"
#include "corelib/firmware/flight_core_params.h"
#include "corelib/firmware/sim_flight_board.h"
#include "corelib/firmware/sim_message_link.h"
#include "corelib/firmware/truth_estimator.h"
#include "corelib/foundation/published_copy.h"
#include "corelib/foundation/rc_data.h"
#include "corelib/foundation/settings/vehicle_settings.h"
#include "corelib/physics/multirotor_airframe.h"
#include "corelib/physics/sensor_set.h"

namespace qalt {

// The vehicle API of a multirotor flown by the built-in simple-flight firmware. Every flight
// command of `MultirotorApiBase` runs on top of it: each raw command becomes one per-axis goal
// and goal-mode set for the firmware's API control channel. It also joins the firmware to the
// simulation: ground truth in (`setSimulatedGroundTruth`), rotor commands out (`getActuation`),
// remote-control data in (`writeRCData`) and status lines out (`drainStatusMessages`).
//
// Threads: commands, API control, arming, gains, remote-control data and the queries run on
// command threads; `reset`, `update`, `getActuation` and `setSimulatedGroundTruth` on the thread
// that steps the vehicle's physics body. Goals, remote-control data and status lines cross
// between them through the firmware's locked hand-overs; controller gains are kept here and
// written into the firmware's parameters at the start of the next `update`.
class SimpleFlightVehicleApi : public MultirotorApiBase {
 public:
  // `airframe` (rotor count and sensors) must outlive the API. Applies the vehicle's settings:
  // "DefaultVehicleState" (Armed when empty; any other name the firmware does not know, or one
  // it cannot start in, throws std::invalid_argument), the remote-control id, and the
  // remote-control permissions of API control.
  SimpleFlightVehicleApi(const MultirotorAirframe* airframe, const VehicleSettings& vehicle);
  ~SimpleFlightVehicleApi() override;

  // The stepped-object check, pending controller gains, then one firmware step. Firmware
  // exceptions pass out unchanged.
  void update() override;

  // True requests API control, false releases it; a refusal shows only in the status lines.
  void enableApiControl(bool is_enabled) override;
  bool isApiControlEnabled() const override;
  // Returns the firmware's answer; its message goes to the status lines. Throws
  // std::invalid_argument when arming without a home point.
  bool armDisarm(bool arm) override;
  GeoPoint getHomeGeoPoint() const override;

  // The base's landing; once it has settled on the ground the firmware idles the motors there,
  // so the vehicle reports Landed and a later take-off starts as after arming. A vehicle that
  // settled without standing on the ground keeps its goal.
  bool land(float timeout_sec) override;

  // Motor output `actuator_index` of the firmware's last step; the index is not checked
  // (callers stay below `getActuatorCount`).
  float getActuation(unsigned actuator_index) override;
  size_t getActuatorCount() const override;
  // Appends the firmware's status lines, in order, and empties them.
  void drainStatusMessages(std::vector<std::string>& messages) override;
  RCData readRCData() const override;
  // Keeps a copy. A valid record connects the remote control and sets the board channels:
  // 0 roll, 1 yaw, 2 throttle, 3 negated pitch, 4 to 11 switch bits 0 to 7 (as 0 or 1). An
  // invalid one disconnects it and leaves the channels. Always true.
  bool writeRCData(const RCData& data) override;
  std::optional<uint64_t> countRCWrites() const override;
  void moveByRC(const RCData& data) override;
  void prefetchFrame(int stage) const override;

  // The airframe's sensors.
  const SensorSet& getSensors() const override;

  // Kinds 2 (angle level) and 3 (angle rate) take roll, pitch, yaw values; kinds 4 (velocity)
  // and 5 (position) take x, y, z values. The first three values of each list are used; a
  // shorter list throws std::invalid_argument. Another kind only logs "Unimplemented controller
  // type". The gains apply from the next firmware step, whose cascade rebuilds all its loops.
  void setControllerGains(uint8_t controller_type, const std::vector<float>& kp,
                          const std::vector<float>& ki, const std::vector<float>& kd) override;

  // The estimator's answers: NED position and velocity, body rates, orientation body to world.
  BodyKinematics getKinematicsEstimated() const override;
  // Landed while the firmware's landing detector says so, else Flying.
  LandedState getLandedState() const override;
  GeoPoint getGpsLocation() const override;
  Vec3f getPosition() const override;
  Vec3f getVelocity() const override;
  Quatf getOrientation() const override;

  // The body's ground-truth holders, read by the board and the estimator; not owned. Set before
  // the first reset.
  void setSimulatedGroundTruth(const Kinematics* kinematics,
                               const EnvironmentModel* environment) override;

  int32_t getRemoteControlId() const { return remote_control_id_; }

  // The firmware's parts, for the simulation side and for inspection on the stepping thread.
  const simple_flight::FlightCoreParams& getParams() const { return params_; }
  const simple_flight::SimFlightBoard& getBoard() const { return *board_; }
  simple_flight::FlightCore& getFlightCore() { return *flight_core_; }

 protected:
  // Stops the running command and waits for it, then resets the firmware.
  void doReset() override;
  // The firmware hears of each flight command's start and end: the hover after a command that
  // ended is no lost API call.
  void onTaskStart() override;
  void onTaskEnd() override;

  // Yaw targets are in degrees (or deg/s) and reach the firmware in radians; the attitude
  // commands' angles and rates are radians and pass unchanged. Without API control the firmware
  // refuses the goal and says so in the status lines.
  void commandMotorPWMs(float front_right_pwm, float rear_left_pwm, float front_left_pwm,
                        float rear_right_pwm) override;
  void commandRollPitchYawrateThrottle(float roll, float pitch, float yaw_rate,
                                       float throttle) override;
  void commandRollPitchYawZ(float roll, float pitch, float yaw, float z) override;
  void commandRollPitchYawThrottle(float roll, float pitch, float yaw, float throttle) override;
  void commandRollPitchYawrateZ(float roll, float pitch, float yaw_rate, float z) override;
  void commandAngleRatesZ(float roll_rate, float pitch_rate, float yaw_rate, float z) override;
  void commandAngleRatesWithThrottle(float roll_rate, float pitch_rate, float yaw_rate,
                                     float throttle) override;
  void commandVelocity(float vx, float vy, float vz, const YawTarget& yaw) override;
  void commandVelocityZ(float vx, float vy, float z, const YawTarget& yaw) override;
  void commandPosition(float x, float y, float z, const YawTarget& yaw) override;

  // {0, 0, 3, 1, 3, 0.1, 2}.
  const MoveLimits& getMoveLimits() const override { return move_limits_; }
  float getControlPeriod() const override { return 0.02f; }
  // The firmware's take-off offset, -2 m (2 m up).
  float getTakeoffHeight() const override { return params_.takeoff_z; }
  float getDistanceTolerance() const override { return 0.5f; }

 private:
  // Gain records waiting for the next firmware step.
  struct PendingGains {
    uint8_t controller_type;
    simple_flight::AxisQuad<float> kp;
    simple_flight::AxisQuad<float> ki;
    simple_flight::AxisQuad<float> kd;
  };

  void applyVehicleSettings(const VehicleSettings& vehicle);
  void submitGoal(const simple_flight::AxisQuad<float>& goal,
                  const simple_flight::AxisModeSet& goal_mode);
  void applyPendingGains();

  const MultirotorAirframe* airframe_;
  int32_t remote_control_id_ = 0;
  simple_flight::FlightCoreParams params_;
  std::unique_ptr<simple_flight::SimFlightBoard> board_;
  std::unique_ptr<simple_flight::SimMessageLink> message_link_;
  // Whether pending_gains_ may hold any; set under gains_mutex_, looked at by each step first.
  // It, the estimator, the step's copy of the ground truth and the core lie together, as the
  // lines of the vehicle a step reads.
  std::atomic<bool> gains_pending_{false};
  simple_flight::TruthEstimator estimator_;
  // The ground truth the flight controller reads, copied once a step.
  simple_flight::TruthStepCopy step_truth_{&estimator_};
  std::unique_ptr<simple_flight::FlightCore> flight_core_;
  MoveLimits move_limits_;

  PublishedCopy<RCData> rc_data_{RCData(), [](const RCData& data) {
                                   return data.vendor_id.size();
                                 }};
  std::atomic<uint64_t> rc_writes_{0};

  std::mutex gains_mutex_;
  std::vector<PendingGains> pending_gains_;
};

}  // namespace qalt
