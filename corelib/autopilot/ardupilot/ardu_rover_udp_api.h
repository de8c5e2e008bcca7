#pragma once

#include <memory>

#include "corelib/autopilot/ardupilot/ardupilot_udp_link.h"
#include "corelib/autopilot/not_implemented_log.h"
#include "corelib/control/car_makers.h"
#include "corelib/control/car_vehicle_api.h"
#include "corelib/control/vehicle_settings_holder.h"
#include "corelib/foundation/settings/vehicle_settings.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/sensor_factory.h"

namespace qalt {

// The vehicle API of a car driven by ArduPilot's rover SITL over the UDP JSON exchange. Each
// game tick the car pawn stores its state, then the update sends the sensor line and blocks
// until throttle and steering come back; the pawn drives by `getCarControls`. The autopilot alone
// drives: controls set over the API are ignored.
//
// Threads: `update` and `storeCarState` on the game thread; the getters on any thread, as whole
// copies; destruction on any thread, ending a blocked wait first.
class ArduRoverUdpApi : public VehicleSettingsHolder {
 public:
  // Builds the vehicle's sensors (as the settings holder) and binds the exchange's socket. The
  // home point is the geo point of the rover's NED origin (NaN without an environment). Throws
  // std::invalid_argument when the sensors hold no IMU, and as `ArduPilotUdpLink`.
  ArduRoverUdpApi(const MavLinkVehicleSettings& vehicle_settings,
                  const std::shared_ptr<SensorFactory>& factory, const Kinematics* kinematics,
                  EnvironmentModel* environment);

  // Steps the sensors, sends the sensor line, then waits for the 8-byte control reply.
  void update() override;

  // Logs "enableApiControl() - Not Implemented" (the first time, as a warning).
  void enableApiControl(bool is_enabled) override;
  bool isApiControlEnabled() const override { return true; }
  // Logs "armDisarm() - Not Implemented" (the first time, as a warning) and refuses.
  bool armDisarm(bool arm) override;

  // Ignored: ArduPilot sets the controls. `getCarControls` answers them as the last reply set
  // them: forward gears for a positive throttle, else reverse.
  void setCarControls(const CarControls&) override {}
  // Stops the link: a waiting update returns within one wait, later ones at once.
  void endAutopilotWaits() override { link_->stop(); }
  bool stepsWaitForAutopilot() const override { return true; }
  bool isWaitingForAutopilot() const override { return link_->waiting(); }

 private:
  void sendRoverSensorJson();
  // Returns at once when the connector is being destroyed.
  void receiveRoverControl();

  bool non_finite_warned_ = false;  // game thread only
  NotImplementedLog not_implemented_;

  // Declared last, so destroyed first: that ends a wait for a reply, then waits for the update's
  // exchange to leave before the socket closes.
  std::unique_ptr<ArduPilotUdpLink> link_;
};

// Fills the car vehicle factory's maker for "ardurover".
void addArduRoverMaker(CarMakers& makers);

}  // namespace qalt
