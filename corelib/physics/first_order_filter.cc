/*
 * Moves an output towards an input by exponential decay over the clock time since the last call,
 * so with a steady input the result depends on elapsed time and not on the number of steps. A
 * reset must come before the first update, since it sets the time the first step is measured from.
 */
#include "corelib/physics/first_order_filter.h"

#include <cmath>
#include <stdexcept>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {

FirstOrderFilter::FirstOrderFilter(float time_constant_s, float initial_output, float initial_input)
    : time_constant_(time_constant_s),
      output_(initial_output),
      input_(initial_input),
      initial_output_(initial_output),
      initial_input_(initial_input) {
  // A zero time constant makes the first step after a reset 0/0; a negative one diverges.
  if (!(time_constant_s > 0) || !std::isfinite(time_constant_s)) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "FirstOrderFilter time constant is %g s; expected a positive, finite time",
        static_cast<double>(time_constant_s)));
  }
}

void FirstOrderFilter::update() {
  SteppedObject::update();
  const TimePointNs now = globalClockNow();
  // Clock nanoseconds become seconds: 0.5 s elapsed with a 0.5 s time constant gives exp(-1),
  // about 0.368, closing 63.2 % of the gap.
  const double alpha = std::exp(-static_cast<double>(now - last_time_) * 1e-9 / time_constant_);
  last_time_ = now;
  const float a = static_cast<float>(alpha);
  output_ = input_ * (1 - a) + output_ * a;
}

void FirstOrderFilter::doReset() {
  last_time_ = globalClockNow();
  input_ = initial_input_;
  output_ = initial_output_;
}

}  // namespace qalt
