#pragma once

#include <memory>

#include "corelib/firmware/simple_flight_vehicle_api.h"
#include "corelib/foundation/settings/vehicle_settings.h"
#include "corelib/physics/multirotor_airframe.h"
#include "corelib/physics/sensor_factory.h"
#include "corelib/physics/vehicle_actuation_api.h"

namespace qalt {

// The airframe of a vehicle flown by the built-in firmware ("simpleflight"): the generic
// quadrotor X frame, the vehicle's sensors from the shared builder, and a simple-flight vehicle
// API over both.
class SimpleFlightAirframe : public MultirotorAirframe {
 public:
  // The record must outlive the airframe; throws std::invalid_argument without a builder.
  SimpleFlightAirframe(const VehicleSettings& vehicle,
                       std::shared_ptr<const SensorFactory> sensor_builder);

  void configureFrame() override;
  const SensorFactory& getSensorBuilder() override { return *sensor_builder_; }
  // A new SimpleFlightVehicleApi for this airframe and its record.
  std::unique_ptr<VehicleActuationApi> makeVehicleApi() override;
  // The same, typed for callers that fly it.
  std::unique_ptr<SimpleFlightVehicleApi> makeSimpleFlightApi() const;

  const VehicleSettings& getVehicleSettings() const { return *vehicle_; }

 private:
  const VehicleSettings* vehicle_;
  std::shared_ptr<const SensorFactory> sensor_builder_;
};

}  // namespace qalt
