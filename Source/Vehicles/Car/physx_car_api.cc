#include "Source/Vehicles/Car/physx_car_api.h"

namespace qalt {

PhysXCarApi::PhysXCarApi(const VehicleSettings& vehicle_settings,
                         const std::shared_ptr<SensorFactory>& factory,
                         const Kinematics* kinematics, EnvironmentModel* environment) {
  if (environment != nullptr)
    home_geo_point_ = environment->getInitialState().geo_point;
  if (factory) {
    setUpVehicleSensors(*factory, vehicle_settings.sensors, sensors_, sensor_storage_, kinematics,
                        environment);
  }
}

PhysXCarApi::~PhysXCarApi() {
  // The set lets go of its pointers before the storage releases the sensors.
  sensors_.clear();
}

void PhysXCarApi::update() {
  CarVehicleApi::update();
  sensors_.update();
}

void PhysXCarApi::doReset() {
  sensors_.reset();
}

void PhysXCarApi::enableApiControl(bool is_enabled) {
  if (api_control_enabled_.load() == is_enabled)
    return;
  records_.setControls(CarControls());
  api_control_enabled_.store(is_enabled);
}

}  // namespace qalt
