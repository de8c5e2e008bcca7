#pragma once

#include "corelib/control/car_vehicle_api.h"
#include "corelib/foundation/settings/vehicle_config_factory.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/sensor_factory.h"

namespace qalt {

using CarMakers = CarVehicleApiMakers<CarVehicleApi, SensorFactory, Kinematics, EnvironmentModel>;

// The car vehicle API makers of the running simulator: the engine-physics car and the ArduRover
// connector. Game thread.
CarMakers& carVehicleApiMakers();

}  // namespace qalt
