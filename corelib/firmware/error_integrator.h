#pragma once

namespace simple_flight {

// The integral term of a PID loop.
class ErrorIntegrator {
 public:
  virtual ~ErrorIntegrator() = default;
  virtual void reset() = 0;
  virtual void set(float value) = 0;
  // dt in seconds.
  virtual void update(float dt, float error) = 0;
  virtual float getOutput() const = 0;
};

}  // namespace simple_flight
