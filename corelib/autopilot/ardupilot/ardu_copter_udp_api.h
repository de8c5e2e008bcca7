#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corelib/autopilot/ardupilot/ardupilot_udp_link.h"
#include "corelib/autopilot/not_implemented_log.h"
#include "corelib/control/multirotor_api_base.h"
#include "corelib/foundation/settings/mavlink_connection_settings.h"
#include "corelib/physics/sensor_set.h"

namespace qalt {

// The vehicle API of a multirotor flown by ArduPilot's SITL over the UDP JSON exchange. Each
// physics step sends the sensor line and blocks until the motor PWM comes back, so the
// simulation runs in lock-step with the autopilot. The autopilot does the flying: apart from the
// exchange, the getters and remote-control input, the firmware operations only log
// "Not Implemented: <name>" (once per operation, as a warning) and return fixed values.
//
// Threads: `update` and `getActuation` run on the physics thread; `writeRCData` and `moveByRC`
// on any thread; destruction on any thread, ending a blocked wait first.
class ArduCopterUdpApi : public MultirotorApiBase {
 public:
  static constexpr size_t kChannelCount = 11;

  // Binds the exchange's socket; throws as `ArduPilotUdpLink`. `sensors` (not owned) outlives
  // the connector; `rotor_count` is the airframe's; `vehicle_name` names it in what it logs.
  ArduCopterUdpApi(const MavLinkConnectionSettings& settings, const SensorSet* sensors,
                   size_t rotor_count, const std::string& vehicle_name);

  // Sends the sensor line, then waits for the 22-byte PWM reply.
  void update() override;

  // The last reply's channel, PWM 1000..2000 µs as 0..1 (unclamped); 0 before the first.
  float getActuation(unsigned actuator_index) override;
  size_t getActuatorCount() const override { return rotor_count_; }
  void drainStatusMessages(std::vector<std::string>&) override {}
  RCData readRCData() const override;
  // Keeps the record for the next sensor lines; always taken.
  bool writeRCData(const RCData& data) override;
  const SensorSet& getSensors() const override;
  void moveByRC(const RCData& data) override { writeRCData(data); }
  // Stops the link: a waiting update returns within one wait, later ones at once.
  void endAutopilotWaits() override { link_->stop(); }
  bool stepsWaitForAutopilot() const override { return true; }
  bool isWaitingForAutopilot() const override { return link_->waiting(); }

  // ---- Left to the autopilot: log (once per operation) and return fixed values ----
  void enableApiControl(bool is_enabled) override;
  bool isApiControlEnabled() const override;
  bool armDisarm(bool arm) override;
  GeoPoint getHomeGeoPoint() const override;
  BodyKinematics getKinematicsEstimated() const override;
  LandedState getLandedState() const override;
  GeoPoint getGpsLocation() const override;
  void setControllerGains(uint8_t controller_type, const std::vector<float>& kp,
                          const std::vector<float>& ki, const std::vector<float>& kd) override;
  void setSimulatedGroundTruth(const Kinematics* kinematics,
                               const EnvironmentModel* environment) override;
  Vec3f getPosition() const override;
  Vec3f getVelocity() const override;
  Quatf getOrientation() const override;

 protected:
  void commandMotorPWMs(float, float, float, float) override;
  void commandRollPitchYawrateThrottle(float, float, float, float) override;
  void commandRollPitchYawZ(float, float, float, float) override;
  void commandRollPitchYawThrottle(float, float, float, float) override;
  void commandRollPitchYawrateZ(float, float, float, float) override;
  void commandAngleRatesZ(float, float, float, float) override;
  void commandAngleRatesWithThrottle(float, float, float, float) override;
  void commandVelocity(float, float, float, const YawTarget&) override;
  void commandVelocityZ(float, float, float, const YawTarget&) override;
  void commandPosition(float, float, float, const YawTarget&) override;

  const MoveLimits& getMoveLimits() const override { return move_limits_; }
  float getControlPeriod() const override { return 0.02f; }
  float getTakeoffHeight() const override { return -3.0f; }
  float getDistanceTolerance() const override { return 0.5f; }

  // PWM to control input, each channel x := (x - 1000) * 0.001.
  virtual void normalizeRotorControls();

 private:
  // Logs "Not Implemented: " and the operation, once per operation.
  void notImplemented(const char* operation) const;
  void sendUdpSensorJson();
  // Returns at once when the connector is being destroyed.
  void receiveRotorPwm();

  const SensorSet* sensors_;
  size_t rotor_count_;
  MoveLimits move_limits_{0.5f, 1.0f, 3.0f, 1.0f, 3.0f, 0.1f, 2.0f};
  std::array<float, kChannelCount> rotor_controls_{};  // physics thread only

  NotImplementedLog not_implemented_;

  mutable std::mutex rc_mutex_;
  RCData rc_;
  bool rc_received_ = false;

  // Declared last, so destroyed first: that ends a wait for a reply, then waits for the update's
  // exchange to leave before the socket closes.
  std::unique_ptr<ArduPilotUdpLink> link_;
};

}  // namespace qalt
