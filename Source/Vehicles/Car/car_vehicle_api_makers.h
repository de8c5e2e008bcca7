#pragma once

#include "corelib/control/car_makers.h"

namespace qalt {

// The car vehicle API makers of the running simulator: the engine-physics car and the ArduRover
// connector. Game thread.
CarMakers& carVehicleApiMakers();

}  // namespace qalt
