#pragma once

#include <memory>
#include <mutex>

#include "corelib/autopilot/ardupilot/ardupilot_udp_link.h"
#include "corelib/control/car_records.h"
#include "corelib/control/car_vehicle_api.h"
#include "corelib/control/vehicle_settings_holder.h"
#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/settings/vehicle_config_factory.h"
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
  // Builds the vehicle's sensors (as the settings holder) and binds the exchange's socket.
  // Throws std::invalid_argument when the sensors hold no IMU, and as `ArduPilotUdpLink`.
  ArduRoverUdpApi(const MavLinkVehicleSettings& vehicle_settings,
                  const std::shared_ptr<SensorFactory>& factory, const Kinematics* kinematics,
                  EnvironmentModel* environment, const GeoPoint& home_geo_point);
  // Ends a wait for a reply, then closes the socket once the update has left.
  ~ArduRoverUdpApi() override;

  // Steps the sensors, sends the sensor line, then waits for the 8-byte control reply.
  void update() override;

  // Logs "enableApiControl() - Not Implemented".
  void enableApiControl(bool is_enabled) override;
  bool isApiControlEnabled() const override { return true; }
  // Logs "armDisarm() - Not Implemented" and refuses.
  bool armDisarm(bool arm) override;
  GeoPoint getHomeGeoPoint() const override { return home_geo_point_; }
  void cancelLastTask() override {}

  // Ignored: ArduPilot sets the controls.
  void setCarControls(const CarControls&) override {}
  void storeCarState(const CarState& state) override { records_.setState(state); }
  CarState getCarState() const override { return records_.state(); }
  // As the last reply set them: forward gears for a positive throttle, else reverse.
  CarControls getCarControls() const override { return records_.controls(); }

 private:
  void sendRoverSensorJson();
  // False when the connector is being destroyed.
  bool receiveRoverControl();

  MavLinkConnectionSettings settings_;
  GeoPoint home_geo_point_;
  CarRecords records_;
  bool non_finite_warned_ = false;  // game thread only

  // Held by an update for its exchange, so destruction waits for it to leave.
  std::mutex exchange_mutex_;
  std::unique_ptr<ArduPilotUdpLink> link_;
};

// Fills the car vehicle factory's maker for "ardurover": the connector with the environment's
// starting geo point as its home (NaN without an environment).
void addArduRoverMaker(
    CarVehicleApiMakers<CarVehicleApi, SensorFactory, Kinematics, EnvironmentModel>& makers);

}  // namespace qalt
