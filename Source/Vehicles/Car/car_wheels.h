#pragma once

#include "engine/framework/vehicle_wheel.h"

namespace qalt {

// The car's front wheels: they steer and the handbrake leaves them free.
class UCarWheelFront : public engine::UVehicleWheel {
  QALT_DECLARE_CLASS(UCarWheelFront, engine::UVehicleWheel)

 public:
  UCarWheelFront();
};

// The car's rear wheels: fixed, held by the handbrake.
class UCarWheelRear : public engine::UVehicleWheel {
  QALT_DECLARE_CLASS(UCarWheelRear, engine::UVehicleWheel)

 public:
  UCarWheelRear();
};

}  // namespace qalt
