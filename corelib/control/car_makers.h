#pragma once

#include "corelib/control/car_vehicle_api.h"
#include "corelib/foundation/settings/vehicle_config_factory.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/sensor_factory.h"

namespace qalt {

// The one table of car vehicle API makers: the engine-physics car and each autopilot connector
// fill their entry, and every car gets the vehicle's sensor factory and ground truth.
using CarMakers = CarVehicleApiMakers<CarVehicleApi, SensorFactory, Kinematics, EnvironmentModel>;

}  // namespace qalt
