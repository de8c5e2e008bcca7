#include "Source/Vehicles/Car/physx_car_api.h"

namespace qalt {

PhysXCarApi::PhysXCarApi(const VehicleSettings& vehicle_settings,
                         const std::shared_ptr<SensorFactory>& factory,
                         const Kinematics* kinematics, EnvironmentModel* environment)
    : VehicleSettingsHolder(vehicle_settings, factory, kinematics, environment) {
  if (environment != nullptr)
    home_geo_point_ = environment->getInitialState().geo_point;
}

void PhysXCarApi::enableApiControl(bool is_enabled) {
  if (api_control_enabled_.load() == is_enabled)
    return;
  records_.setControls(CarControls());
  api_control_enabled_.store(is_enabled);
}

}  // namespace qalt
