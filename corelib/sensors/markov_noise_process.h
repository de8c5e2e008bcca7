#pragma once

#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/gaussian_random_generator.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

// A first-order Gauss-Markov drift on the global clock: each update decays the value by
// a = exp(-dt / tau), dt the clock time since the previous update, and adds (1 - a) sigma n with
// n standard normal (seed 42). A reset replays the same sequence.
class MarkovNoiseProcess : public SteppedObject {
 public:
  // Throws std::invalid_argument unless tau is positive and finite.
  MarkovNoiseProcess(float tau_s, float sigma, float initial_value = 0);

  void update() override;
  float getOutput() const { return value_; }

 protected:
  // Value back to the initial one, generator reseeded, time restarted.
  void doReset() override;

 private:
  GaussianRandomGenerator generator_;
  float tau_;
  float sigma_;
  float value_;
  float initial_value_;
  TimePointNs last_time_ = 0;
};

}  // namespace qalt
