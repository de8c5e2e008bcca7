/*
 * Sets up a quadrotor flown by ArduPilot: the registered maker builds the airframe, which holds
 * the connection settings until it creates the UDP connector. makeVehicleApi passes on the name
 * that initialize stores, so a connector made before that gets an empty one.
 */
#include "corelib/autopilot/ardupilot/ardu_copter_airframe.h"

#include <stdexcept>
#include <utility>

#include "corelib/autopilot/ardupilot/ardu_copter_udp_api.h"
#include "corelib/physics/multirotor_frames.h"

namespace qalt {

ArduCopterAirframe::ArduCopterAirframe(const MavLinkConnectionSettings& connection,
                                       std::shared_ptr<const SensorFactory> sensor_builder)
    : connection_(connection), sensor_builder_(std::move(sensor_builder)) {
  // Checks the member because the parameter has already been moved from and is null here.
  if (!sensor_builder_) {
    throw std::invalid_argument("ArduCopterAirframe needs a sensor builder, got none");
  }
}

void ArduCopterAirframe::configureFrame() {
  setupFrameGenericQuad(*this);
}

void ArduCopterAirframe::initialize(const VehicleSettings& vehicle) {
  vehicle_name_ = vehicle.vehicle_name;
  MultirotorAirframe::initialize(vehicle);
}

std::unique_ptr<VehicleActuationApi> ArduCopterAirframe::makeVehicleApi() {
  // The connector keeps this pointer without owning the sensors, so the airframe must outlive it.
  return std::make_unique<ArduCopterUdpApi>(connection_, &sensors, rotor_count, vehicle_name_);
}

void addArduCopterAirframeMaker(MultirotorMakers& makers) {
  makers.arducopter = [](const MavLinkConnectionSettings& connection,
                         const std::shared_ptr<const SensorFactory>& builder) {
    return std::make_unique<ArduCopterAirframe>(connection, builder);
  };
}

}  // namespace qalt
