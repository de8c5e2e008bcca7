#pragma once

#include "corelib/foundation/settings/vehicle_config_factory.h"
#include "corelib/physics/multirotor_airframe.h"
#include "corelib/physics/sensor_factory.h"

namespace qalt {

// The one table of multirotor airframe makers: the built-in firmware and each autopilot
// connector fill their entry, and every airframe gets the vehicle's sensor factory.
using MultirotorMakers = MultirotorAirframeMakers<MultirotorAirframe, const SensorFactory>;

}  // namespace qalt
