#pragma once

#include <memory>

#include "corelib/foundation/settings/mavlink_connection_settings.h"
#include "corelib/physics/multirotor_airframe.h"
#include "corelib/physics/multirotor_airframe_makers.h"
#include "corelib/physics/sensor_factory.h"
#include "corelib/physics/vehicle_actuation_api.h"

namespace qalt {

// The airframe of a vehicle flown by PX4 ("px4multirotor"): the frame its "Model" names, the
// vehicle's sensors from the shared builder, and the PX4 connector as its vehicle API.
class Px4Airframe : public MultirotorAirframe {
 public:
  // Keeps a copy of the connection settings; throws std::invalid_argument without a builder.
  Px4Airframe(const MavLinkConnectionSettings& connection,
              std::shared_ptr<const SensorFactory> sensor_builder);

  void configureFrame() override;
  const SensorFactory& getSensorBuilder() override { return *sensor_builder_; }
  // A new connector over this airframe's sensors, already connecting to PX4.
  std::unique_ptr<VehicleActuationApi> makeVehicleApi() override;

  const MavLinkConnectionSettings& getConnectionSettings() const { return connection_; }

 private:
  MavLinkConnectionSettings connection_;
  std::shared_ptr<const SensorFactory> sensor_builder_;
};

// Fills the vehicle factory's maker for "px4multirotor".
void addPx4AirframeMaker(MultirotorMakers& makers);

}  // namespace qalt
