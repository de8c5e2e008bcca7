#include "corelib/firmware/step_object.h"

#include <stdexcept>

namespace simple_flight {

void StepObject::reset() {
  if (reset_called_ && !update_called_) {
    throw std::runtime_error("Multiple reset() calls detected without call to update()");
  }
  reset_called_ = true;
}

void StepObject::update() {
  if (!reset_called_) {
    throw std::runtime_error("reset() must be called first before update()");
  }
  // Stored once, not every step, so that a step leaves the object's first line clean in the
  // caches of the other cores that read it.
  if (!update_called_) {
    update_called_ = true;
  }
}

}  // namespace simple_flight
