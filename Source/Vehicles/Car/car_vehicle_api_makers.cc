/*
 * Holds one process-wide table of car makers, filled on the first call with the physics car and
 * the ArduRover entry. Each call returns a reference to that same table, so a caller's change to
 * it lasts.
 */
#include "Source/Vehicles/Car/car_vehicle_api_makers.h"

#include <memory>

#include "Source/Vehicles/Car/physx_car_api.h"
#include "corelib/autopilot/ardupilot/ardu_rover_udp_api.h"

namespace qalt {

CarMakers& carVehicleApiMakers() {
  static CarMakers makers = [] {
    CarMakers built_in;
    built_in.builtin_car = [](const VehicleSettings& vehicle,
                              const std::shared_ptr<SensorFactory>& sensor_builder,
                              const Kinematics* kinematics, EnvironmentModel* environment) {
      return std::make_unique<PhysXCarApi>(vehicle, sensor_builder, kinematics, environment);
    };
    addArduRoverMaker(built_in);
    return built_in;
  }();
  return makers;
}

}  // namespace qalt
