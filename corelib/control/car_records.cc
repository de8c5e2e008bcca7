/*
 * Hands one car's controls and state between threads as whole copies, with a single mutex over
 * both records. Controls must pass a finiteness check before they are stored, while a state is
 * stored as it comes.
 */
#include "corelib/control/car_records.h"

#include <cmath>
#include <string>

#include "corelib/control/vehicle_api_base.h"

namespace qalt {

void requireFiniteCarControls(const CarControls& controls) {
  const struct {
    const char* name;
    float value;
  } fields[] = {
      {"throttle", controls.throttle}, {"steering", controls.steering}, {"brake", controls.brake}};
  for (const auto& field : fields) {
    if (!std::isfinite(field.value)) {
      throw VehicleApiBase::VehicleControllerException(std::string("Car controls refused: ") +
                                                       field.name + " must be a finite number");
    }
  }
}

void CarRecords::setControls(const CarControls& controls) {
  // Runs before the lock is taken, so a refused record leaves the stored controls untouched.
  // Ranges are not checked: a throttle of 5 passes.
  requireFiniteCarControls(controls);
  std::lock_guard<std::mutex> lock(mutex_);
  controls_ = controls;
}

CarControls CarRecords::controls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controls_;
}

void CarRecords::setState(const CarState& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = state;
}

CarState CarRecords::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

}  // namespace qalt
