#include "Source/SimMode/simulated_time_limit.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "corelib/physics/physics_world.h"

namespace qalt {

void checkTimedRunSeconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) {
    throw std::invalid_argument("continueForTime: seconds must be finite and not negative, got " +
                                std::to_string(seconds));
  }
}

void SimulatedTimeLimit::start(double seconds) {
  checkTimedRunSeconds(seconds);
  // Published before the flag, so the physics thread never pairs the flag with an old end.
  end_ = getClock()->nowNanos() + static_cast<TimePointNs>(std::llround(seconds * 1e9));
  armed_ = true;
}

void SimulatedTimeLimit::update() {
  SteppedObject::update();
  if (!armed_ || getClock()->nowNanos() < end_)
    return;
  bool armed = true;
  if (armed_.compare_exchange_strong(armed, false) && world_ != nullptr)
    world_->pause(true);
}

}  // namespace qalt
