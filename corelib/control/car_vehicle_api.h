#pragma once

#include "corelib/control/car_api_types.h"
#include "corelib/control/vehicle_api_base.h"

namespace qalt {

// The control interface of one car. The RPC workers set and read the controls and read the state
// while the car's owner stores a new state every step on the simulation thread, so both records
// cross threads as whole copies: a reader never sees a new throttle with an old gear.
class CarVehicleApi : public VehicleApiBase {
 public:
  // Takes every field of the record as the car's controls. Throws VehicleControllerException
  // and keeps the previous controls when the record cannot be driven (a value that is not a finite
  // number).
  virtual void setCarControls(const CarControls& controls) = 0;
  // Overwrites the stored state with the record.
  virtual void storeCarState(const CarState& state) = 0;
  virtual CarState getCarState() const = 0;
  virtual CarControls getCarControls() const = 0;
};

}  // namespace qalt
