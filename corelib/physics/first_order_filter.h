#pragma once

#include "corelib/foundation/clock_types.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

// A first-order lag on the global clock: each update moves the output towards the input by
// 1 - exp(-dt / tau) of the gap, dt being the clock time since the previous update (or reset).
// The owner may change the input between updates. Used by the rotors and the GPS.
class FirstOrderFilter : public SteppedObject {
 public:
  // Throws std::invalid_argument unless the time constant is positive and finite.
  FirstOrderFilter(float time_constant_s, float initial_output, float initial_input);

  void update() override;

  float getOutput() const { return output_; }
  float getInput() const { return input_; }
  void setInput(float input) { input_ = input; }
  float getTimeConstant() const { return time_constant_; }

 protected:
  // Output and input back to their initial values; the lag restarts from now.
  void doReset() override;

 private:
  float time_constant_;
  float output_;
  float input_;
  float initial_output_;
  float initial_input_;
  TimePointNs last_time_ = 0;
};

}  // namespace qalt
