#include "corelib/control/vehicle_settings_holder.h"

namespace qalt {

VehicleSettingsHolder::VehicleSettingsHolder(const VehicleSettings& vehicle_settings,
                                             const std::shared_ptr<SensorFactory>& factory,
                                             const Kinematics* kinematics,
                                             EnvironmentModel* environment) {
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
