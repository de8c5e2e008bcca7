/*
 * Ties a vehicle's settings record to the generic quadrotor frame and builds vehicle APIs over
 * both. Each API keeps a pointer to this airframe, so the airframe must outlive it.
 */
#include "corelib/firmware/simple_flight_airframe.h"

#include <stdexcept>
#include <utility>

#include "corelib/physics/multirotor_frames.h"

namespace qalt {

SimpleFlightAirframe::SimpleFlightAirframe(const VehicleSettings& vehicle,
                                           std::shared_ptr<const SensorFactory> sensor_builder)
    : vehicle_(&vehicle), sensor_builder_(std::move(sensor_builder)) {
  // Tests the member, because the move has already emptied the parameter.
  if (!sensor_builder_) {
    throw std::invalid_argument("SimpleFlightAirframe of vehicle \"" + vehicle.vehicle_name +
                                "\" needs a sensor builder, got none");
  }
}

void SimpleFlightAirframe::configureFrame() {
  setupFrameGenericQuad(*this);
}

std::unique_ptr<VehicleActuationApi> SimpleFlightAirframe::makeVehicleApi() {
  return makeSimpleFlightApi();
}

std::unique_ptr<SimpleFlightVehicleApi> SimpleFlightAirframe::makeSimpleFlightApi() const {
  return std::make_unique<SimpleFlightVehicleApi>(this, *vehicle_);
}

}  // namespace qalt
