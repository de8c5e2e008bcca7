/*
 * Steps a drifting noise value by the clock time since its last update, blending the old value
 * with a fresh normal draw.
 */
#include "corelib/sensors/markov_noise_process.h"

#include <cmath>
#include <stdexcept>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {

MarkovNoiseProcess::MarkovNoiseProcess(float tau_s, float sigma, float initial_value)
    : generator_(0, 1, GaussianSeed::kDefault),
      tau_(tau_s),
      sigma_(sigma),
      value_(initial_value),
      initial_value_(initial_value) {
  if (!(tau_s > 0) || !std::isfinite(tau_s)) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "MarkovNoiseProcess time constant is %g s; expected a positive, finite time",
        static_cast<double>(tau_s)));
  }
}

void MarkovNoiseProcess::update() {
  SteppedObject::update();
  const TimePointNs now = globalClockNow();
  // The factor 1e-9 turns nanoseconds into seconds. With tau = 1 s and a 3 ms step, a is about
  // 0.997; with no time passed it is 1 and the value stays.
  const double a = std::exp(-static_cast<double>(now - last_time_) * 1e-9 / tau_);
  last_time_ = now;
  const double n = generator_.next();
  value_ = static_cast<float>((1 - a) * n * sigma_ + a * value_);
}

void MarkovNoiseProcess::doReset() {
  // Keeps the first update after a reset from decaying over time that passed before it.
  last_time_ = globalClockNow();
  value_ = initial_value_;
  generator_.reseedRandomGenerator();
}

}  // namespace qalt
