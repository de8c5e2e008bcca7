/*
 * Switches API control: a real change of mode clears the stored controls, while a repeated call
 * leaves them in force.
 */
#include "Source/Vehicles/Car/physx_car_api.h"

namespace qalt {

PhysXCarApi::PhysXCarApi(const VehicleSettings& vehicle_settings,
                         const std::shared_ptr<SensorFactory>& factory,
                         const Kinematics* kinematics, EnvironmentModel* environment)
    : VehicleSettingsHolder(vehicle_settings, factory, kinematics, environment) {}

void PhysXCarApi::enableApiControl(bool is_enabled) {
  if (api_control_enabled_.load() == is_enabled)
    return;
  // Cleared before the flag flips, so the new mode never shows with the old controls.
  records().setControls(CarControls());
  api_control_enabled_.store(is_enabled);
}

}  // namespace qalt
