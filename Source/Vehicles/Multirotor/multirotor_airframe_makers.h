#pragma once

#include "corelib/physics/multirotor_airframe_makers.h"

namespace qalt {

// The airframe makers of the running simulator: the built-in firmware's and those of the PX4,
// ArduCopter and Solo connectors, filled in on first use. Game thread.
MultirotorMakers& multirotorAirframeMakers();

}  // namespace qalt
