/*
 * Builds the simulation clock from a type name and a speed, and for multirotors fits the physics
 * period to it. The speed is checked before the type, so when both are bad the speed is reported.
 * A self-running clock takes the speed as a scale, while a stepped one takes it as a step size or
 * a shorter physics period.
 */
#include "corelib/foundation/clock_setup.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "corelib/foundation/scalable_clock.h"
#include "corelib/foundation/sim_time_control.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {

namespace {

void checkClockSpeed(float clock_speed) {
  // Written as a negated test so that NaN, which fails each comparison, is refused along with
  // zero, negatives and infinity.
  if (!(std::isfinite(clock_speed) && clock_speed > 0)) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "ClockSpeed %g is not valid; expected a positive, finite number of simulated seconds per "
        "wall second",
        static_cast<double>(clock_speed)));
  }
}

[[noreturn]] void throwUnknownClockType(const std::string& clock_type) {
  throw std::invalid_argument(
      common_utils::Utils::formatString("clock_type %s is not recognized", clock_type.c_str()));
}

std::shared_ptr<ClockBase> createScalableClock(float clock_speed) {
  // The scale is the inverse of the speed: a speed of 4 gives 0.25.
  const double scale = clock_speed != 1.0f ? 1.0 / clock_speed : 1.0;
  return std::make_shared<ScalableClock>(scale, 0);
}

}  // namespace

std::shared_ptr<ClockBase> createClock(const std::string& clock_type, float clock_speed) {
  checkClockSpeed(clock_speed);
  if (clock_type == "ScalableClock") {
    return createScalableClock(clock_speed);
  }
  if (clock_type == "SteppableClock") {
    // Formed in double: the single-precision product would land a fraction of a nanosecond off
    // the intended step and round to a drifting count (3 x 0.02f is 59,999,999 ns).
    return std::make_shared<SteppableClock>(static_cast<double>(clock_speed) * 0.02);
  }
  throwUnknownClockType(clock_type);
}

std::shared_ptr<ClockBase> createMultirotorClock(const std::string& clock_type, float clock_speed,
                                                 int64_t& physics_period_ns) {
  checkClockSpeed(clock_speed);
  if (clock_type == "ScalableClock") {
    return createScalableClock(clock_speed);
  }
  if (clock_type != "SteppableClock") {
    throwUnknownClockType(clock_type);
  }
  const double period_sec = static_cast<double>(physics_period_ns) * 1e-9;
  if (clock_speed >= 1.0f) {
    // Takes the full period before it is shortened below. With 3,000,000 ns and a speed of 2.5 the
    // step stays 3 ms, while the period becomes 1,500,000 ns.
    auto clock = std::make_shared<SteppableClock>(period_sec);
    // The whole part of the speed, kept within the period so the division cannot overflow.
    const double whole = std::trunc(static_cast<double>(clock_speed));
    const int64_t divisor = whole >= static_cast<double>(physics_period_ns)
                                ? physics_period_ns
                                : static_cast<int64_t>(whole);
    // A period of zero or less makes the divisor the same, and the period is then left alone
    // instead of divided by zero.
    if (divisor > 0) {
      physics_period_ns = std::max<int64_t>(1, physics_period_ns / divisor);
    }
    return clock;
  }
  // At a speed of 0.5 a 3 ms period gives steps of 1.5 ms, and the caller's period is unchanged.
  return std::make_shared<SteppableClock>(clock_speed * period_sec);
}

void applyCarClockSpeed(float clock_speed) {
  getSetSimTimeControl()->setTimeDilation(clock_speed);
}

}  // namespace qalt
