#pragma once

#include "corelib/foundation/settings/vehicle_config_factory.h"
#include "corelib/physics/multirotor_airframe.h"
#include "corelib/physics/sensor_factory.h"

namespace qalt {

using MultirotorMakers = MultirotorAirframeMakers<MultirotorAirframe, const SensorFactory>;

// The airframe makers of the running simulator: the built-in firmware's from the start; the
// autopilot connectors add theirs. Until one does, a vehicle of that type is refused by name.
// Game thread.
MultirotorMakers& multirotorAirframeMakers();

}  // namespace qalt
