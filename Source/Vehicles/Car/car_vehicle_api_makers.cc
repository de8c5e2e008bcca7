#include "Source/Vehicles/Car/car_vehicle_api_makers.h"

#include <memory>
#include <stdexcept>

#include "Source/Vehicles/Car/physx_car_api.h"

namespace qalt {

CarMakers& carVehicleApiMakers() {
  static CarMakers makers = [] {
    CarMakers built_in;
    built_in.builtin_car = [](const VehicleSettings& vehicle,
                              const std::shared_ptr<SensorFactory>& sensor_builder,
                              const Kinematics* kinematics, EnvironmentModel* environment) {
      return std::make_unique<PhysXCarApi>(vehicle, sensor_builder, kinematics, environment);
    };
    built_in.ardu_rover = [](const MavLinkVehicleSettings& vehicle,
                             const std::shared_ptr<SensorFactory>&, const Kinematics*,
                             EnvironmentModel*) -> std::unique_ptr<CarVehicleApi> {
      throw std::runtime_error("Vehicle \"" + vehicle.vehicle_name +
                               "\" of type ardurover cannot be created: this build has no "
                               "ArduRover connector");
    };
    return built_in;
  }();
  return makers;
}

}  // namespace qalt
