#pragma once

#include <memory>
#include <string>

#include "corelib/foundation/settings/mavlink_connection_settings.h"
#include "corelib/physics/multirotor_airframe.h"
#include "corelib/physics/multirotor_airframe_makers.h"
#include "corelib/physics/sensor_factory.h"
#include "corelib/physics/vehicle_actuation_api.h"

namespace qalt {

// The airframe of a multirotor flown by ArduPilot ("arducopter"): the generic quadrotor, the
// vehicle's sensors from the shared builder, and the UDP JSON connector as its vehicle API.
class ArduCopterAirframe : public MultirotorAirframe {
 public:
  // Keeps a copy of the connection settings; throws std::invalid_argument without a builder.
  ArduCopterAirframe(const MavLinkConnectionSettings& connection,
                     std::shared_ptr<const SensorFactory> sensor_builder);

  void configureFrame() override;
  // Keeps the vehicle's name for its connector, then the airframe's own initialisation.
  void initialize(const VehicleSettings& vehicle) override;
  const SensorFactory& getSensorBuilder() override { return *sensor_builder_; }
  // A new connector over this airframe's sensors with its socket bound; throws the socket
  // set-up's errors.
  std::unique_ptr<VehicleActuationApi> makeVehicleApi() override;

 private:
  MavLinkConnectionSettings connection_;
  std::shared_ptr<const SensorFactory> sensor_builder_;
  std::string vehicle_name_;
};

// Fills the vehicle factory's maker for "arducopter".
void addArduCopterAirframeMaker(MultirotorMakers& makers);

}  // namespace qalt
