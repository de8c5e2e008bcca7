#pragma once

#include <mutex>

#include "corelib/control/car_api_types.h"

namespace qalt {

// The controls and state of one car behind one lock, for car APIs whose records are written on
// one thread and read on others. Each call copies a whole record in or out.
class CarRecords {
 public:
  // Throws VehicleApiBase::VehicleControllerException for a record with a value that is not a
  // finite number, and keeps the stored controls.
  void setControls(const CarControls& controls);
  CarControls controls() const;
  void setState(const CarState& state);
  CarState state() const;

 private:
  mutable std::mutex mutex_;
  CarControls controls_;
  CarState state_;
};

// Throws VehicleApiBase::VehicleControllerException naming the first field of the record that is
// NaN or infinite.
void requireFiniteCarControls(const CarControls& controls);

}  // namespace qalt
