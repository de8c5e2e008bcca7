#pragma once

#include "corelib/physics/stepped_object.h"

namespace qalt {

// The part of a vehicle API that a multirotor physics body drives: it is reset and updated as a
// stepped object (after the sensors, once per physics step, on the physics thread) and then asked
// for each actuator's output for the next step. The body makes itself the API's parent. The
// vehicle control API implements it.
class VehicleActuationApi : public SteppedObject {
 public:
  // The output of one actuator (rotor), nominally in [0, 1]; the body clamps it and takes NaN
  // as 0.
  virtual float getActuation(unsigned actuator_index) = 0;
};

}  // namespace qalt
