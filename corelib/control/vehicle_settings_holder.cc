#include "corelib/control/vehicle_settings_holder.h"

#include <limits>

namespace qalt {

namespace {

// The geodetic point of the vehicle's NED origin, about which its environment (and so its GPS)
// places it: a client converting a fix to NED about the home gets the vehicle's NED position.
// The initial state's point is the vehicle's start instead, above that origin.
GeoPoint homeOf(const EnvironmentModel* environment) {
  if (environment != nullptr) {
    return environment->getHome().home_point();
  }
  return GeoPoint(std::numeric_limits<double>::quiet_NaN(),
                  std::numeric_limits<double>::quiet_NaN(),
                  std::numeric_limits<float>::quiet_NaN());
}

}  // namespace

VehicleSettingsHolder::VehicleSettingsHolder(const VehicleSettings& vehicle_settings,
                                             const std::shared_ptr<SensorFactory>& factory,
                                             const Kinematics* kinematics,
                                             EnvironmentModel* environment)
    : home_geo_point_(homeOf(environment)) {
  if (factory) {
    setUpVehicleSensors(*factory, vehicle_settings.sensors, sensors_, sensor_storage_, kinematics,
                        environment);
  }
}

VehicleSettingsHolder::~VehicleSettingsHolder() {
  // The set lets go of its pointers before the storage releases the sensors.
  sensors_.clear();
}

void VehicleSettingsHolder::update() {
  CarVehicleApi::update();
  sensors_.update();
}

}  // namespace qalt
